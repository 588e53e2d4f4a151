/*
 * Finds the embedded file for a request path, unpacks it and names its content type. resolve_asset
 * tries several keys through find_exact, and decompress turns the asset found into its bytes. Pass
 * mime_type the asset's own path rather than the request's, since a fallback may have chosen
 * another file.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vlq::shell {

const EmbeddedAsset* find_exact(const AssetTable& table, std::string_view key) {
  // The binary search relies on the table being sorted by path in byte order; an unsorted table
  // would make existing keys miss.
  const auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                                   [](const EmbeddedAsset& a, std::string_view k) { return a.path < k; });
  return it != table.assets.end() && it->path == key ? &*it : nullptr;
}

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (const auto* hit = find_exact(table, path)) return hit;
  // "/" and "/folder/" become "/index.html" and "/folder/index.html", not "//index.html".
  std::string base = path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // "/docs/" has base "/docs" and tries "/docs/index.html"; "/" has an empty base and tries
  // "/index.html".
  if (const auto* hit = find_exact(table, base + "/index.html")) return hit;
  // An empty base would only ask for "/.html".
  if (!base.empty())
    if (const auto* hit = find_exact(table, base + ".html")) return hit;
  return find_exact(table, "/index.html");
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  // size goes in as the room in out and comes back as the bytes written, so a stream that unpacks
  // to fewer bytes than recorded is refused too.
  const auto result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
  return out;
}

std::string_view mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"html", "text/html"},          {"htm", "text/html"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},
      {"png", "image/png"},           {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},
      {"webp", "image/webp"},         {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},        {"woff", "font/woff"},
      {"woff2", "font/woff2"},        {"ttf", "font/ttf"},
      {"txt", "text/plain"},          {"mp3", "audio/mpeg"},
      {"wasm", "application/wasm"},   {"map", "application/json"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(key.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace vlq::shell
