/*
 * Answers the token-protected control requests: decodes the query string, checks access, then
 * either emits an event to the page or reads from the store or the hub. Both handlers ask
 * access_refusal first and stop at its answer, so nothing is emitted or read for a refused
 * request. The action handler compares the action name with one group after another, and the first
 * match returns. Parameters are checked before an event goes out, and the answer repeats the
 * values that were emitted. The UTF-8 helpers at the top serve the search, which compares trimmed
 * and lower-cased text.
 */
#include "overlay/control_api.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "overlay/twitch_http.h"  // utf8_lossy

namespace vlq::overlay {
namespace {

// --- UTF-8 ------------------------------------------------------------------------------------

// Decodes one code point at s[i]; an invalid byte decodes as itself (Latin-1) and advances one.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). Each path moves i forward by at least one, which is what ends the loops of
  // the callers.
  const auto c = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the sequence length. Zero marks a byte that cannot start a
  // sequence, such as a lone 0x80 to 0xBF.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text is also taken as a single byte, so s[i + k] below
  // stays within s.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return c;
  }
  // The mask keeps the payload bits of the lead byte, and each later byte adds six more. For C3
  // A9, 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 gives 0xE9.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Appends to `out` without clearing it. The ranges pick the shortest form that holds the value:
// 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void encode_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Case mapping must not depend on the process's locale (GTK sets it from the environment).
locale_t utf8_locale() {
  // Built once, on first use, and kept for the life of the process. If "C.UTF-8" is not available
  // the plain "C" locale stands in, and letters beyond ASCII may then keep their case.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

// --- answers ------------------------------------------------------------------------------------

std::string json_str_field(const json& entry, const char* name) {
  // A missing field, or one that is not a string, reads as empty text. The search needle is never
  // empty, so such a field cannot match.
  if (!entry.is_object()) return {};
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string()) return {};
  return unicode_lower(it->get_ref<const std::string&>());
}

// JSON has no infinity or NaN, so these become null.
json number(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

// Returns a pointer into `q`, valid as long as the map is unchanged; null tells an absent
// parameter from an empty one.
const std::string* find_param(const QueryMap& q, const char* name) {
  auto it = q.find(name);
  return it == q.end() ? nullptr : &it->second;
}

// The answer is built from `members` alone: it confirms that the event was emitted, not that the
// page acted on it.
ControlAnswer emit_and_answer(const OverlayServerState& state, const char* event, const json& payload,
                              json members) {
  state.app->events().emit(event, payload);
  return json_ok_response(members);
}

// An empty result means access is granted. The order matters: a disabled API and a token not yet
// generated answer 503 before the presented token is looked at, and a request without a token is
// compared as empty text, which fails against the non-empty stored one.
std::optional<ControlAnswer> access_refusal(const std::optional<std::string>& authorization, const QueryMap& query,
                                            const OverlayServerState& state) {
  if (!state.control.enabled()) return json_error_response(503, "Control API is disabled in Settings");
  const std::string stored = state.control.token();
  if (stored.empty()) return json_error_response(503, "Control token not yet generated");
  const auto presented = extract_control_token(authorization, query);
  if (!token_matches(presented.value_or(std::string()), stored))
    return json_error_response(401, "Invalid or missing token");
  return std::nullopt;
}

ControlAnswer search(const QueryMap& query, const OverlayServerState& state) {
  const std::string* raw = find_param(query, "query");
  // Trimmed before the empty check, so a query of blanks alone is refused too. The lower-cased
  // needle is also what the answer returns as "query".
  const std::string needle = unicode_lower(unicode_trim(raw ? *raw : std::string()));
  if (needle.empty()) return json_error_response(400, "Missing ?query");
  const json store = state.qs->get();
  json matches = json::array();
  if (store.is_object()) {
    auto catalog = store.find("catalog");
    if (catalog != store.end() && catalog->is_array()) {
      for (const auto& entry : *catalog) {
        const bool hit = json_str_field(entry, "title").find(needle) != std::string::npos ||
                         json_str_field(entry, "artist").find(needle) != std::string::npos ||
                         json_str_field(entry, "genre").find(needle) != std::string::npos;
        if (!hit) continue;
        matches.push_back(entry);
        // Stops at the twelfth hit, so the answer holds the first matches in catalogue order, not
        // the best ones.
        if (matches.size() == 12) break;
      }
    }
  }
  return json_ok_response({{"action", "search"}, {"query", needle}, {"matches", std::move(matches)}});
}

// The action name doubles as the key in the store, so renaming one without the other yields an
// empty list. A missing key, or a store that is not an object, also gives an empty array.
ControlAnswer read_list(std::string_view action, const OverlayServerState& state) {
  const json store = state.qs->get();
  json items = json::array();
  if (store.is_object()) {
    auto it = store.find(std::string(action));
    if (it != store.end()) items = *it;
  }
  return json_ok_response({{"action", action}, {"items", std::move(items)}});
}

}  // namespace

// Notes the start of the first code point that is not a space and the end of the last one, then
// cuts once. For "  a b ", first is 2 and last is 5, which gives "a b"; inner spaces stay, and the
// kept bytes are not re-encoded.
std::string unicode_trim(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [start, end) of each code point
  std::size_t first = std::string_view::npos, last = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t cp = decode_utf8(s, i);
    if (!is_unicode_space(cp)) {
      if (first == std::string_view::npos) first = start;
      last = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, last - first));
}

// Maps one code point to one code point. ASCII is handled directly, and only the rest goes through
// the locale. Invalid bytes come out re-encoded as Latin-1 characters, so the result can be longer
// than the input. Needle and catalogue fields must both pass through here to compare equal.
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = decode_utf8(s, i);
    encode_utf8(cp < 0x80 ? (cp >= 'A' && cp <= 'Z' ? cp + 32 : cp)
                          : static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale())),
                out);
  }
  return out;
}

QueryMap parse_query(std::string_view query) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto decode = [&](std::string_view part) {
    std::string bytes;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '+') {
        bytes += ' ';
      } else if (c == '%' && i + 2 < part.size() && hex(part[i + 1]) >= 0 && hex(part[i + 2]) >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The index then skips the two digits, and the
        // loop's own step passes the '%'.
        bytes += static_cast<char>(hex(part[i + 1]) * 16 + hex(part[i + 2]));
        i += 2;
      } else {
        bytes += c;  // a stray '%' stays as it is
      }
    }
    // Converted only once all bytes are gathered, because a character such as %C3%A9 arrives as
    // several escapes.
    return utf8_lossy(bytes);
  };
  QueryMap out;
  while (!query.empty()) {
    // Pairs are split before they are decoded, so an escaped %26 or %3D remains part of a name or
    // value.
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name = decode(pair.substr(0, eq));
    // Only the first '=' separates: "a=b=c" gives the value "b=c". A name without '=' gets an
    // empty value.
    std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    out[std::move(name)] = std::move(value);
  }
  return out;
}

std::optional<std::string> extract_control_token(const std::optional<std::string>& authorization,
                                                 const QueryMap& query) {
  if (authorization) {
    const std::string& v = *authorization;
    const bool visible = std::all_of(v.begin(), v.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c == '\t' || (c >= 32 && c <= 126);
    });
    // Only these two spellings of the scheme count, each with its blank. Any other header falls
    // through to the `token` parameter.
    if (visible && v.size() >= 7 && (v.compare(0, 7, "Bearer ") == 0 || v.compare(0, 7, "bearer ") == 0)) {
      std::string_view token(v);
      token.remove_prefix(7);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      // A qualifying header decides the matter even when its token is empty; the parameter is then
      // not consulted.
      return std::string(token);
    }
  }
  if (const std::string* t = find_param(query, "token")) return *t;
  return std::nullopt;
}

// Differences are gathered over the whole length instead of stopping at the first, so the time
// does not show how many leading bytes were right. The final check keeps two empty tokens from
// matching.
bool token_matches(std::string_view presented, std::string_view stored) {
  if (presented.size() != stored.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < stored.size(); ++i)
    diff = diff | static_cast<unsigned char>(presented[i] ^ stored[i]);
  return diff == 0 && !stored.empty();
}

// Anything but an object counts as no members, and an "ok" already present is kept.
ControlAnswer json_ok_response(const json& members) {
  json body = json::object();
  if (members.is_object()) body = members;
  if (!body.contains("ok")) body["ok"] = true;
  return {200, dump_compact(body)};
}

ControlAnswer json_error_response(std::uint16_t status, std::string_view message) {
  return {status, dump_compact(json{{"error", message}, {"ok", false}})};
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Ends empty text, a lone sign and a double sign such as "+-5".
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::string lower;
  for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  double value = 0;
  if (lower == "inf" || lower == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Digits with an optional point (".5" and "5." included) and an optional exponent.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    // At least one digit is required on either side of the point, so "." and "e5" are refused.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      const std::size_t exp_start = i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      // An exponent mark needs digits after it: "5e" and "5e+" are refused.
      if (i == exp_start) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // The sign was taken off above because from_chars does not accept a leading '+'; it is applied
    // again at the end.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity, underflow as zero.
      value = lower.find('e') != std::string::npos && lower.find("e-") != std::string::npos
                  ? 0.0
                  : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

ControlAnswer control_state_handler(const QueryMap& query, const std::optional<std::string>& authorization,
                                    const OverlayServerState& state) {
  if (auto refusal = access_refusal(authorization, query, state)) return *refusal;
  return {200, dump_compact(snapshot_direct(state.hub->snapshot()))};
}

// Access is checked before the name, so a caller without the token learns nothing about which
// actions exist.
ControlAnswer control_action(std::string_view action, const QueryMap& query,
                             const std::optional<std::string>& authorization, const OverlayServerState& state) {
  if (auto refusal = access_refusal(authorization, query, state)) return *refusal;

  // Actions that only hand an event to the page, named "ctrl-" + action.
  static constexpr std::string_view kPlain[] = {"mute", "unmute", "toggle-mute", "play",
                                                "pause", "toggle-play", "next", "previous"};
  for (auto plain : kPlain)
    if (action == plain)
      return emit_and_answer(state, ("ctrl-" + std::string(action)).c_str(), nullptr, {{"action", action}});
  if (action == "play-live") return emit_and_answer(state, "ctrl-play-live", nullptr, {{"action", "play-live"}});
  // Both names emit the same event, and the answer says "like" for either.
  if (action == "like" || action == "favorite") return emit_and_answer(state, "ctrl-like", nullptr, {{"action", "like"}});

  if (action == "vote") {
    const std::string* dir = find_param(query, "dir");
    if (!dir || (*dir != "up" && *dir != "down")) return json_error_response(400, "Missing or invalid ?dir (up|down)");
    return emit_and_answer(state, "ctrl-vote", {{"dir", *dir}}, {{"action", "vote"}, {"dir", *dir}});
  }
  if (action == "volume") {
    const std::string* level_text = find_param(query, "level");
    const auto level = level_text ? parse_decimal(*level_text) : std::nullopt;
    // NaN would pass any clamp and reach the page as null (silence): refused like any non-number.
    if (!level || std::isnan(*level)) return json_error_response(400, "Missing or invalid ?level (0-100)");
    // The percentage is clamped, then scaled to 0 to 1: 30 gives 0.3, while 150 and "inf" both
    // give 1.
    const double v = std::clamp(*level, 0.0, 100.0) / 100.0;
    return emit_and_answer(state, "ctrl-volume", number(v), {{"action", "volume"}, {"level", number(v)}});
  }
  if (action == "volume-up" || action == "volume-down") {
    const std::string* step_text = find_param(query, "step");
    auto step = step_text ? parse_decimal(*step_text) : std::nullopt;
    if (step && std::isnan(*step)) return json_error_response(400, "Invalid ?step (0-100)");
    // A missing or unreadable step counts as 5, so "volume-down" without one emits -0.05. A
    // negative step clamps to 0 and cannot reverse the direction.
    const double magnitude = std::clamp(step.value_or(5.0), 0.0, 100.0) / 100.0;
    const double d = action == "volume-up" ? magnitude : -magnitude;
    return emit_and_answer(state, "ctrl-volume-adjust", number(d), {{"action", action}, {"delta", number(d)}});
  }
  if (action == "play-track") {
    const std::string* q = find_param(query, "query");
    const std::string* u = find_param(query, "uuid");
    const std::string query_text = q ? *q : std::string();
    const std::string uuid = u ? *u : std::string();
    // One of the two is enough. The event carries both, with the absent one as empty text.
    if (query_text.empty() && uuid.empty()) return json_error_response(400, "Missing ?query or ?uuid");
    return emit_and_answer(state, "ctrl-play-track", {{"query", query_text}, {"uuid", uuid}},
                           {{"action", "play-track"}, {"query", query_text}, {"uuid", uuid}});
  }
  if (action == "play-segment" || action == "play-playlist") {
    const std::string* name = find_param(query, "name");
    if (!name || name->empty()) return json_error_response(400, "Missing ?name");
    // The temporary string lives until the call returns, so the name pointer is valid only during
    // the emit.
    return emit_and_answer(state, ("ctrl-" + std::string(action)).c_str(), {{"name", *name}},
                           {{"action", action}, {"name", *name}});
  }
  if (action == "search") return search(query, state);
  if (action == "queue" || action == "segments" || action == "playlists") return read_list(action, state);
  return json_error_response(400, "Unknown action: " + std::string(action));
}

}  // namespace vlq::overlay
