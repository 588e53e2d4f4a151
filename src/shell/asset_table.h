#pragma once
// The page's files, embedded at build time as brotli streams (see tools/embed_assets.cpp), and
// their lookup by request path. GTK-free.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vlq::shell {

struct EmbeddedAsset {
  std::string_view path;        // "/index.html", "/icons/heart.png"
  const unsigned char* brotli;  // the file compressed with brotli
  std::size_t brotli_size;
  std::size_t size;             // the file's own size
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;        // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" per embedded .js file
};

// The table generated from web/ (defined in the generated assets_table.cpp).
AssetTable embedded_assets();
// The 32x32 window icon as PNG bytes (empty when the build had none).
std::span<const unsigned char> embedded_icon_png();

// Exact lookup of one key.
const EmbeddedAsset* find_exact(const AssetTable& table, std::string_view key);

// Lookup of a request path with the page's fallbacks: the path itself, then the path with
// "/index.html" appended, then with ".html" appended, and finally "/index.html". Null only when
// the table has no "/index.html" either.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path);

// The file's bytes, or nullopt when its brotli stream is damaged.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// The Content-Type for a key, by its extension.
std::string_view mime_type(std::string_view key);

}  // namespace vlq::shell
