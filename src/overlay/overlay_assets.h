#pragma once
// The overlay pages, their client script, the vinyl picture and the root page, compiled into the
// program from overlay/ at build time and served unchanged from memory.
#include <optional>
#include <string_view>

namespace vlq::overlay {

struct EmbeddedFile {
  std::string_view bytes;
  std::string_view content_type;
};

EmbeddedFile index_page();
// "vinyl", "ticker", "genre-card", "progress-ring" (exact, case-sensitive).
std::optional<EmbeddedFile> overlay_page(std::string_view name);
// "overlay-client.js", "vinyl.png".
std::optional<EmbeddedFile> overlay_asset(std::string_view name);

}  // namespace vlq::overlay
