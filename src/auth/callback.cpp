/*
 * Turns the query of the sign-in redirect into data and picks the answer to it.
 * parse_callback_query() yields either the known fields or a refusal text; callback_payload() and
 * is_success() then work on the parsed fields. The functions share no state, so they can be called
 * from any thread. The pages are constants built at compile time, and the views handed out stay
 * valid for the life of the process.
 */
#include "auth/callback.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace vlq::auth {
namespace {

constexpr std::string_view kDeserializeError = "Failed to deserialize query string: ";

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
  // Each pass consumes one character: the lead byte gives the length and the first bits, and the
  // continuation bytes add six bits each.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid, and this check keeps the loop below
    // within bounds.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the euro sign.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses a character written with more bytes than it needs: C0 AF decodes to 0x2F, which fits
    // in one byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    // ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives 0x110000, just past the last code
    // point.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Page shell shared by both answers: centred card on the app's dark background, no script and
// nothing loaded from outside.
#define VLQ_PAGE_HEAD(TITLE)                                                                       \
  "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"                        \
  "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"                      \
  "<title>" TITLE "</title>\n<style>\n"                                                           \
  "html,body{height:100%;margin:0}\n"                                                              \
  "body{min-height:100vh;display:flex;align-items:center;justify-content:center;"                 \
  "background:#0d0b16;color:#e8e6f0;font-family:system-ui,-apple-system,Segoe UI,Roboto,"         \
  "sans-serif;padding:24px;box-sizing:border-box}\n"                                              \
  ".card{max-width:420px;width:100%;box-sizing:border-box;text-align:center;"                     \
  "background:rgba(255,255,255,.04);border:1px solid rgba(255,255,255,.10);border-radius:14px;"  \
  "padding:32px 28px}\n"                                                                           \
  ".brand{font-size:20px;font-weight:800;letter-spacing:1px}\n"                                   \
  ".b1{color:#2f9bff}.b2{color:#ff9200}\n"                                                         \
  ".sub{font-size:10px;letter-spacing:3px;color:#8b86a3;margin-bottom:22px}\n"                    \
  "h1{font-size:18px;margin:0 0 10px}\n"                                                           \
  "p{font-size:13px;line-height:1.6;color:#a5a1b8;margin:0}\n"                                    \
  ".hint{font-size:11px;color:#6e6a82;margin-top:18px}\n"                                         \
  "</style>\n</head>\n<body>\n<div class=\"card\">\n"                                              \
  "<div class=\"brand\"><span class=\"b1\">VELQUIST</span> <span class=\"b2\">VUZAROZ</span></div>\n" \
  "<div class=\"sub\">RARAROD</div>\n"

constexpr std::string_view kSuccessPage =
    VLQ_PAGE_HEAD("Signed in - Velquist Vuzaroz")
    "<h1>You are signed in</h1>\n"
    "<p>Velquist Vuzaroz is ready. You can close this tab.</p>\n"
    "<p class=\"hint\">The app should already be back in front of you.</p>\n"
    "</div>\n</body>\n</html>\n";

constexpr std::string_view kFailurePage =
    VLQ_PAGE_HEAD("Sign-in failed - Velquist Vuzaroz")
    "<h1>That sign-in did not complete</h1>\n"
    "<p>Close this tab and try again from the app.</p>\n"
    "</div>\n</body>\n</html>\n";

#undef VLQ_PAGE_HEAD

}  // namespace

std::variant<CallbackQuery, std::string> parse_callback_query(std::string_view raw_query) {
  CallbackQuery query;
  // No query is not an error: all fields stay absent, which is_success() treats as a failed
  // sign-in.
  if (raw_query.empty()) return query;
  // Parse as the query of a relative reference so Boost.URL checks the escapes for us.
  const std::string target = "/?" + std::string(raw_query);
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return std::string(kDeserializeError) + "invalid percent-encoding";
  boost::urls::encoding_opts opts;
  // A plus reads as a space, as in form encoding: a+b gives "a b", while a%2Bb gives "a+b".
  opts.space_as_plus = true;
  for (const auto& param : parsed->params(opts)) {
    // Points at the field this key fills; an unknown key is skipped before the checks below, so it
    // may repeat.
    std::optional<std::string>* slot = nullptr;
    if (param.key == "code")
      slot = &query.code;
    else if (param.key == "error")
      slot = &query.error;
    else if (param.key == "state")
      slot = &query.state;
    else
      continue;
    // Presence counts, not content: code=&code=x is refused because the first, empty value already
    // filled the field.
    if (slot->has_value()) return std::string(kDeserializeError) + "duplicate field `" + param.key + "`";
    // An escape can be well formed and still decode to a stray byte, as %FF does. Such a value has
    // to stop here, since the JSON library throws when it serialises invalid UTF-8.
    if (!valid_utf8(param.value)) return std::string(kDeserializeError) + "invalid utf-8 sequence";
    *slot = param.value;
  }
  return query;
}

nlohmann::json callback_payload(const CallbackQuery& query) {
  nlohmann::json payload = nlohmann::json::object();
  // An absent field becomes null and an empty one stays "", so the receiver of the event can tell
  // them apart.
  payload["code"] = query.code ? nlohmann::json(*query.code) : nlohmann::json(nullptr);
  payload["error"] = query.error ? nlohmann::json(*query.error) : nlohmann::json(nullptr);
  payload["state"] = query.state ? nlohmann::json(*query.state) : nlohmann::json(nullptr);
  return payload;
}

// An error outweighs a code when both are given.
bool is_success(const CallbackQuery& query) { return query.code.has_value() && !query.error.has_value(); }

std::string_view success_page() { return kSuccessPage; }
std::string_view failure_page() { return kFailurePage; }

bool host_allowed(std::string_view host, unsigned short port) {
  return host == "127.0.0.1:" + std::to_string(port);
}

}  // namespace vlq::auth
