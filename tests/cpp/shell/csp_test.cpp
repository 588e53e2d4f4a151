/*
 * Checks the text of the content security policy and the script hashes embedded with the page. The
 * hashes are computed again from the script files with libsodium, compared with those in the
 * embedded table, and then looked for in the policy built from that table. Line ends are
 * normalised before hashing, and a test of its own covers that step.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "build_config.h"
#include "shell/asset_table.h"
#include "shell/csp.h"

namespace vlq::shell {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Computed here independently of the build step: SHA-256 over the text with CRLF made LF.
std::string expected_hash(std::string text) {
  // Removes only the CR of each pair: "a\r\nb" becomes "a\nb".
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // 32 digest bytes make 44 Base64 characters plus the terminating zero, which fits.
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(Csp, PolicyTextWithHashesAppendedToScriptSrc) {
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  const std::string policy = content_security_policy(hashes);
  EXPECT_EQ(policy,
            std::string("default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-AAAA' 'sha256-BBBB'; "
                        "style-src 'self' 'unsafe-inline' ") +
                build::kFontCssHost + "; font-src " + build::kFontFileHost +
                "; connect-src 'self' http: https: ws: wss:; img-src 'self' data: http: https:; "
                "media-src http: https:; frame-src http://127.0.0.1:* http://localhost:*;");
  // Without hashes the policy must not contain an empty or partial hash entry.
  EXPECT_EQ(content_security_policy({}).find("sha256"), std::string::npos);
}

TEST(Csp, EmbeddedScriptHashesMatchThePageFiles) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const fs::path source = VLQ_TEST_SOURCE_DIR;
  const fs::path generated = VLQ_TEST_GENERATED_DIR;
  // A multiset, so two scripts with the same text must yield two hashes.
  std::multiset<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(source / "web")) {
    if (!entry.is_regular_file()) continue;
    const auto name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    if (name.ends_with(".js")) {
      expected.insert(expected_hash(read(entry.path())));
    } else if (name.ends_with(".js.in")) {  // embedded as configured by the build
      const auto rel = fs::relative(entry.path(), source / "web").string();
      // Cuts the three characters ".in" to find the configured file: "main.js.in" is read as
      // "main.js" from the generated folder.
      expected.insert(expected_hash(read(generated / "web" / rel.substr(0, rel.size() - 3))));
    }
  }
  const auto table = embedded_assets();
  const std::multiset<std::string> actual(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(actual, expected);
  // 8 characters for the opening quote and "sha256-", 44 of Base64 and the closing quote make 53.
  for (const auto& hash : actual) EXPECT_EQ(hash.size(), 53u) << hash;
  const std::string policy = content_security_policy(table.script_hashes);
  for (const auto& hash : actual) EXPECT_NE(policy.find(hash), std::string::npos);
}

TEST(Csp, CarriageReturnLineFeedIsHashedAsLineFeed) {
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(expected_hash("a\r\nb\r\n"), expected_hash("a\nb\n"));
  EXPECT_NE(expected_hash("a\rb"), expected_hash("ab"));  // a lone CR stays
}

}  // namespace
}  // namespace vlq::shell
