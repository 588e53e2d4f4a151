// Base64 decoding and minisign verification, with keys and signatures made by minisign itself.
#include <gtest/gtest.h>

#include "updater/base64.h"
#include "updater/minisign.h"
#include "updater_test_util.h"

namespace vlq::updater {
namespace {

using test::base64;

TEST(Base64, Errors) {
  // Offsets count bytes from 0, and symbols are given as character codes. A newline after the
  // padding is reported at the = before it (61, offset 7). In "aGVsbG9=" the 9 has value 61, whose
  // two lowest bits fall outside the last byte and are not zero, so it is refused where 8, with
  // value 60, is accepted.
  const struct {
    const char* text;
    const char* result;  // the decoded text, or the error
  } cases[] = {
      {"aGVsbG8=", "hello"},
      {"", ""},
      {"aGVs bG8=", "Invalid symbol 32, offset 4."},
      {"aGVsbG8=\n", "Invalid symbol 61, offset 7."},
      {"aGVsbG8", "Invalid padding"},
      {"aGVsbG8==", "Invalid padding"},
      {"aGVsb", "Invalid input length: 5"},
      {"aGVsbG9=", "Invalid last symbol 57, offset 6."},
      {"aGV-bG8=", "Invalid symbol 45, offset 3."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    // Text and error are both strings, so the alternatives are told apart by index and not by
    // type.
    EXPECT_EQ(r.index() == 0 ? std::get<0>(r) : std::get<1>(r), c.result) << c.text;
  }
}

TEST(Base64, TextMustBeUtf8) {
  auto bad = decode_base64_text(base64("\xff\xfe"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::SignatureNotText);
  // The message quotes the base64 input and not the decoded bytes: FF FE encodes to //4=.
  EXPECT_TRUE(updater_error_text(bad.error()).starts_with("The signature //4= could not be decoded")) << updater_error_text(bad.error());
  auto good = decode_base64_text(base64("caf\xc3\xa9"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good.value(), "caf\xc3\xa9");
}

class Minisign : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Declared after `dir` because it writes its key files there while being constructed and keeps a
  // reference to it.
  test::Signer signer{dir};
  const std::string package = std::string("#!/bin/sh\necho update\n") + std::string(1000, '\x01');

  std::string verify(const std::string& bytes, const std::string& signature, const std::string& key) {
    auto r = verify_update_signature(bytes, signature, key);
    return r ? "ok" : updater_error_text(r.error());
  }
};

TEST_F(Minisign, BothFormsVerify) {
  EXPECT_EQ(verify(package, signer.sign(package), signer.pubkey()), "ok");
  EXPECT_EQ(verify(package, signer.sign(package, true), signer.pubkey()), "ok");
  EXPECT_EQ(verify("", signer.sign(""), signer.pubkey()), "ok");
}

TEST_F(Minisign, Refusals) {
  const std::string signature = signer.sign(package);
  const std::string legacy = signer.sign(package, true);
  // Shares the folder, so it needs its own name to avoid overwriting the first key pair.
  test::Signer other(dir, "other");
  std::string changed = package;
  changed[5] ^= 1;
  // The signature file with one byte changed in its signature line, or in its trusted comment.
  std::string sig_file = std::get<0>(base64_decode(signature));
  // The second line of a minisign signature file is the base64 signature, and the first is a free
  // comment.
  const auto line_start = sig_file.find('\n') + 1;
  const auto line_end = sig_file.find('\n', line_start);
  std::string raw = std::get<0>(base64_decode(sig_file.substr(line_start, line_end - line_start)));
  raw[20] ^= 2;  // inside the signature, after the algorithm and the key id
  const std::string bad_sig = sig_file.substr(0, line_start) + base64(raw) + sig_file.substr(line_end);
  std::string bad_comment = sig_file;
  // The leading newline keeps the search from stopping at "untrusted comment: ". The searched text
  // is 18 characters long, so +19 is the comment's second character, and "file:pkg" becomes
  // "fhle:pkg".
  bad_comment[bad_comment.find("\ntrusted comment: ") + 19] ^= 1;

  const struct {
    const char* name;
    std::string bytes, signature, key, result;
  } cases[] = {
      {"another key", package, other.sign(package), signer.pubkey(),
       "The signature was created with a different key than the one provided"},
      {"package changed", changed, signature, signer.pubkey(), "The signature verification failed"},
      {"legacy package changed", changed, legacy, signer.pubkey(), "The signature verification failed"},
      {"signature changed", package, base64(bad_sig), signer.pubkey(), "The signature verification failed"},
      {"trusted comment changed", package, base64(bad_comment), signer.pubkey(), "The signature verification failed"},
      {"signature not base64", package, "not base64!", signer.pubkey(), "Invalid symbol 32, offset 3."},
      {"key not base64", package, signature, "a b", "Invalid symbol 32, offset 1."},
      {"not minisign", package, base64("hello"), signer.pubkey(), "Invalid encoding in minisign data"},
      {"key not minisign", package, signature, base64("untrusted comment: x\nAAAA\n"), "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.bytes, c.signature, c.key), c.result) << c.name;
  // Kept out of the table because only the start of the message is compared. The single byte FF
  // encodes to /w==.
  EXPECT_TRUE(verify(package, base64("\xff"), signer.pubkey()).starts_with("The signature /w== could not be decoded"));
}

}  // namespace
}  // namespace vlq::updater
