/*
 * Places the overlay files in the program's read-only data and looks them up by fixed names. The
 * assembler puts a begin and an end label around each file's bytes, and the lookups turn such a
 * pair into a view with its content type. Nothing is copied or read from disk at run time, so the
 * views stay valid as long as the program runs.
 */
#include "overlay/overlay_assets.h"

#ifndef VLQ_OVERLAY_ASSET_DIR
#error "VLQ_OVERLAY_ASSET_DIR must name the overlay/ folder"
#endif

// Each file is included byte for byte into read-only data by the assembler; the build lists
// the files as dependencies of this source, so an edited page rebuilds it.
#define VLQ_EMBED(symbol, file)                                          \
  asm(".pushsection .rodata\n"                                          \
      ".balign 16\n"                                                    \
      ".global " #symbol "_begin\n" #symbol "_begin:\n"                \
      ".incbin \"" VLQ_OVERLAY_ASSET_DIR "/" file "\"\n"               \
      ".global " #symbol "_end\n" #symbol "_end:\n"                    \
      ".byte 0\n"                                                       \
      ".popsection\n");                                                 \
  extern "C" const char symbol##_begin[];                               \
  extern "C" const char symbol##_end[];

// The symbol names are global to the whole program, so each must be unique, and the lookups below
// must use the same names.
VLQ_EMBED(vlq_overlay_index_html, "index.html")
VLQ_EMBED(vlq_overlay_vinyl_html, "vinyl.html")
VLQ_EMBED(vlq_overlay_ticker_html, "ticker.html")
VLQ_EMBED(vlq_overlay_genre_card_html, "genre-card.html")
VLQ_EMBED(vlq_overlay_progress_ring_html, "progress-ring.html")
VLQ_EMBED(vlq_overlay_client_js, "overlay-client.js")
VLQ_EMBED(vlq_overlay_vinyl_png, "vinyl.png")

namespace vlq::overlay {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The length is the distance between the labels. The zero byte that the macro adds comes after the
// end label and is not counted, so a 3-byte file gives a view of length 3.
std::string_view span(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

EmbeddedFile index_page() { return {span(vlq_overlay_index_html_begin, vlq_overlay_index_html_end), kHtml}; }

// The name is only compared, never used as a path. A new page needs both an embed line above and a
// branch here; an unknown name gives nullopt.
std::optional<EmbeddedFile> overlay_page(std::string_view name) {
  if (name == "vinyl") return EmbeddedFile{span(vlq_overlay_vinyl_html_begin, vlq_overlay_vinyl_html_end), kHtml};
  if (name == "ticker")
    return EmbeddedFile{span(vlq_overlay_ticker_html_begin, vlq_overlay_ticker_html_end), kHtml};
  if (name == "genre-card")
    return EmbeddedFile{span(vlq_overlay_genre_card_html_begin, vlq_overlay_genre_card_html_end), kHtml};
  if (name == "progress-ring")
    return EmbeddedFile{span(vlq_overlay_progress_ring_html_begin, vlq_overlay_progress_ring_html_end), kHtml};
  return std::nullopt;
}

// Works like overlay_page, but each asset carries its own content type.
std::optional<EmbeddedFile> overlay_asset(std::string_view name) {
  if (name == "overlay-client.js")
    return EmbeddedFile{span(vlq_overlay_client_js_begin, vlq_overlay_client_js_end),
                        "application/javascript; charset=utf-8"};
  if (name == "vinyl.png") return EmbeddedFile{span(vlq_overlay_vinyl_png_begin, vlq_overlay_vinyl_png_end), "image/png"};
  return std::nullopt;
}

}  // namespace vlq::overlay
