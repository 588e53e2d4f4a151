/*
 * Checks how requests are matched to Brotli-compressed page files, first on small tables built in
 * the test and then on the table embedded in the program. TestTable compresses its input and owns
 * the memory its entries refer to; body() runs lookup and decompression in one go, so a case
 * compares a request with plain text. The tests on the embedded table use the exact lookup
 * instead, because the fallback to the page would hide a missing file.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "shell/asset_table.h"

namespace vlq::shell {
namespace {

// A small table built the way the build step builds the real one.
class TestTable {
 public:
  // Takes the files by value to sort its own copy; the entries then ascend by path, the order also
  // required of the embedded table below.
  explicit TestTable(std::vector<std::pair<std::string, std::string>> files) {
    std::sort(files.begin(), files.end());
    for (auto& [key, bytes] : files) {
      keys_.push_back(key);
      std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
      // In and out: the capacity of the buffer before the call, the number of bytes written after
      // it. The buffer is then cut to that length.
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      streams_.push_back(std::move(out));
      // The entry refers to the key and stream rather than owning them. A deque does not move its
      // elements on push_back; in a growing vector, the strings would move and short ones take
      // their characters with them, leaving earlier entries dangling.
      assets_.push_back({keys_.back(), reinterpret_cast<const unsigned char*>(streams_.back().data()),
                         streams_.back().size(), bytes.size()});
    }
  }
  AssetTable table() const { return {assets_, {}}; }

 private:
  std::deque<std::string> keys_;
  std::deque<std::string> streams_;
  std::vector<EmbeddedAsset> assets_;
};

// The two bracketed results keep "nothing found" apart from "found but not decompressible" when a
// case fails.
std::string body(const AssetTable& table, std::string_view request) {
  const auto* asset = resolve_asset(table, request);
  if (!asset) return "(none)";
  auto bytes = decompress(*asset);
  return bytes ? *bytes : "(damaged)";
}

TEST(AssetTable, ResolvesPathsWithTheFallbacks) {
  TestTable files({{"/index.html", "PAGE"},
                   {"/main.js", "MAIN"},
                   {"/docs/index.html", "DOCS"},
                   {"/about.html", "ABOUT"},
                   {"/icons/heart.png", "HEART"}});
  const auto table = files.table();
  const struct {
    const char* request;
    const char* expected;
  } cases[] = {
      {"/index.html", "PAGE"},
      {"/main.js", "MAIN"},
      {"/icons/heart.png", "HEART"},
      {"/docs", "DOCS"},              // "/index.html" appended
      {"/docs/", "DOCS"},             // trailing slash: no "//index.html"
      {"/about", "ABOUT"},            // ".html" appended
      {"/", "PAGE"},
      {"", "PAGE"},
      {"/missing.css", "PAGE"},       // unknown: the page itself
      {"/MAIN.JS", "PAGE"},           // lookup is exact, case included
      {"/../index.html", "PAGE"},     // no file system behind the table
      {"main.js", "MAIN"},            // a path without its leading slash
  };
  for (const auto& c : cases) EXPECT_EQ(body(table, c.request), c.expected) << c.request;
}

TEST(AssetTable, WithoutAPageAnUnknownPathFindsNothing) {
  TestTable files(std::vector<std::pair<std::string, std::string>>{{"/main.js", "MAIN"}});
  EXPECT_EQ(resolve_asset(files.table(), "/missing"), nullptr);
  EXPECT_EQ(body(files.table(), "/main.js"), "MAIN");
}

TEST(AssetTable, DamagedStreamIsReportedNotServed) {
  const unsigned char garbage[] = {1, 2, 3, 4, 5};
  const EmbeddedAsset asset{"/x.js", garbage, sizeof garbage, 10};
  // A broken stream must give no value at all, not the part decoded so far.
  EXPECT_FALSE(decompress(asset).has_value());
}

TEST(AssetTable, MimeTypesByExtension) {
  const struct {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},   {"/main.js", "text/javascript"}, {"/style.css", "text/css"},
      {"/a/b.PNG", "image/png"},      {"/x.svg", "image/svg+xml"},     {"/d.json", "application/json"},
      {"/f.woff2", "font/woff2"},     {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},  // the dot belongs to a folder
      {"/x.unknown", "application/octet-stream"},
  };
  // "/a/b.PNG" shows that the extension is compared without regard to case, whereas the path
  // lookup is exact.
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.key), c.type) << c.key;
}

TEST(EmbeddedAssets, EveryPageFileIsEmbeddedSortedAndIntact) {
  const auto table = embedded_assets();
  ASSERT_NE(find_exact(table, "/index.html"), nullptr);
  // Strictly less, so a path that occurs twice fails as well as one out of order.
  for (std::size_t i = 1; i < table.assets.size(); ++i) EXPECT_LT(table.assets[i - 1].path, table.assets[i].path);
  for (const auto& asset : table.assets) {
    auto bytes = decompress(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    EXPECT_EQ(bytes->size(), asset.size) << asset.path;
  }
  const auto icon = embedded_icon_png();
  ASSERT_GT(icon.size(), 8u);
  // A PNG file starts with an eight-byte signature whose bytes 1 to 3 are the letters PNG.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()) + 1, 3), "PNG");
}

// The lookup falls back to the page for an unknown path, so a misspelt script name would load
// index.html as script and fail only at run time: every <script src> of the embedded page must be
// an embedded file of its own.
TEST(EmbeddedAssets, EveryScriptThePageLoadsIsEmbedded) {
  const auto table = embedded_assets();
  const auto* page = find_exact(table, "/index.html");
  ASSERT_NE(page, nullptr);
  auto html = decompress(*page);
  ASSERT_TRUE(html.has_value());
  // Scripts inside HTML comments are not loaded, so comments go first. [\s\S] also matches line
  // breaks, which a dot does not, and the lazy *? stops at the first end mark.
  const std::string text = std::regex_replace(*html, std::regex("<!--[\\s\\S]*?-->"), "");
  const std::regex script_src("<script\\b[^>]*\\bsrc\\s*=\\s*[\"']([^\"']+)[\"']", std::regex::icase);
  std::vector<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), script_src), end; it != end; ++it) names.push_back((*it)[1]);
  // Guards the loop below: if the pattern matched nothing, it would pass without checking a single
  // script.
  ASSERT_GE(names.size(), 2u) << "the page loads its scripts by src";
  for (const auto& name : names) {
    // Table keys start with a slash, so "main.js" becomes "/main.js".
    const std::string key = name.starts_with("/") ? name : "/" + name;
    const auto* asset = find_exact(table, key);
    ASSERT_NE(asset, nullptr) << name << " is not embedded";
    EXPECT_EQ(mime_type(asset->path), "text/javascript") << name;
  }
}

}  // namespace
}  // namespace vlq::shell
