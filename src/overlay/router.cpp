/*
 * Turns a parsed HTTP request into a complete response. The path is matched first, then the method
 * is checked, then the variable path segment is decoded, and only then does a handler run, so
 * unknown paths give 404 before a wrong method can give 405. Handlers draw on embedded files, the
 * control API or a cached state body, and the final step sets keep-alive and length for every
 * answer alike. The Host and Origin checks are separate functions that routing itself does not
 * call.
 */
#include "overlay/router.h"

#include <algorithm>

#include "overlay/control_api.h"
#include "overlay/overlay_assets.h"
#include "overlay/twitch_http.h"  // utf8_lossy

namespace vlq::overlay {
namespace http = boost::beast::http;

namespace {

enum class Route { None, Index, ApiState, ControlState, ControlAction, OverlayPage, Asset, Ws };

struct Match {
  Route route = Route::None;
  std::string_view raw_segment;  // the :name or :action part, still percent-encoded
};

Match match_path(std::string_view path) {
  if (path == "/") return {Route::Index};
  if (path == "/api/state") return {Route::ApiState};
  // Must be tested before the "/api/control/" prefix, which would otherwise take it as an action
  // named "state".
  if (path == "/api/control/state") return {Route::ControlState};
  if (path == "/ws") return {Route::Ws};
  struct Prefixed {
    std::string_view prefix;
    Route route;
  };
  for (const auto& p : {Prefixed{"/api/control/", Route::ControlAction}, Prefixed{"/overlay/", Route::OverlayPage},
                        Prefixed{"/assets/", Route::Asset}}) {
    if (path.substr(0, p.prefix.size()) != p.prefix) continue;
    const auto segment = path.substr(p.prefix.size());
    // Exactly one non-empty segment may follow a prefix: "/assets/" and "/assets/a/b" both end as
    // 404. The test sees the raw text, so "a%2Fb" passes and reaches the lookup as "a/b".
    if (segment.empty() || segment.find('/') != std::string_view::npos) return {};
    return {p.route, segment};
  }
  return {};
}

// Percent-decodes one path segment; nullopt when the bytes are not UTF-8 text.
std::optional<std::string> decode_segment(std::string_view raw) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A '%' without two hex digits after it stays as it is, so "%4" and "%zz" are kept. "%20"
    // gives 2 * 16 + 0 = 32, a space.
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  // utf8_lossy changes only malformed input, so an unchanged result proves valid UTF-8. "%FF"
  // decodes to one bad byte, is replaced there, and so fails here.
  if (utf8_lossy(out) != out) return std::nullopt;
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

HttpResponse file_response(const EmbeddedFile& file, unsigned version, const char* cache_control) {
  HttpResponse res{http::status::ok, version};
  res.set(http::field::content_type, file.content_type);
  // Null leaves the header out, as for the index page.
  if (cache_control) res.set(http::field::cache_control, cache_control);
  res.body() = SharedBytes::borrowed(file.bytes);
  return res;
}

HttpResponse json_response(const ControlAnswer& answer, unsigned version) {
  HttpResponse res{static_cast<http::status>(answer.status), version};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::access_control_allow_origin, "*");
  res.body() = SharedBytes::owned(answer.body);
  return res;
}

std::optional<std::string> authorization_of(const HttpRequest& req) {
  auto it = req.find(http::field::authorization);  // the first one
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

// The /api/state body, rebuilt only when the hub changed since the cached one was built. The
// version is read before the copies, so a change racing with them only causes one more rebuild.
std::shared_ptr<const std::string> api_state_body(const ServerContext& ctx) {
  auto& cache = *ctx.state_cache;
  const auto hub_version = ctx.state.hub->version();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.body && cache.version == hub_version) return cache.body;
  }
  // Built without holding the cache lock, so requests that find a current body need not wait; the
  // price is that two threads may build the same body at once.
  const auto snapshot = ctx.state.hub->snapshot();  // copies, one lock at a time
  const auto configs = ctx.state.hub->configs();
  auto body = std::make_shared<const std::string>(dump_compact(api_state_value(snapshot, configs)));
  std::lock_guard lock(cache.mutex);
  // A slower thread must not overwrite a newer body. If it read version 7 while another stored 8,
  // the cache stays at 8 and this caller still gets the body it built.
  if (!cache.body || hub_version >= cache.version) {
    cache.version = hub_version;
    cache.body = body;
  }
  return body;
}

HttpResponse dispatch(const HttpRequest& req, const ServerContext& ctx) {
  const std::string_view target = req.target();
  const auto question = target.find('?');
  // Without a '?', question is npos and substr takes the whole target; "/ws?x=1" gives the path
  // "/ws" and the query "x=1".
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const unsigned version = req.version();

  const Match m = match_path(path);
  if (m.route == Route::None) return plain_response(http::status::not_found, version, "");

  const auto method = req.method();
  const bool get_like = method == http::verb::get || method == http::verb::head;
  // POST is accepted only for control actions, but GET and HEAD reach control_action too, and it
  // is not told which method was used.
  const bool post_allowed = m.route == Route::ControlAction;
  if (!get_like && !(post_allowed && method == http::verb::post)) {
    auto res = plain_response(http::status::method_not_allowed, version, "");
    res.set(http::field::allow, post_allowed ? "GET,HEAD,POST" : "GET,HEAD");
    return res;
  }

  std::string segment;
  // Only the prefixed routes carry a segment; for the fixed paths it stays empty and nothing is
  // decoded.
  if (!m.raw_segment.empty()) {
    auto decoded = decode_segment(m.raw_segment);
    if (!decoded) return plain_response(http::status::bad_request, version, "Invalid URL: path segment is not UTF-8");
    segment = std::move(*decoded);
  }

  switch (m.route) {
    case Route::Index:
      return file_response(index_page(), version, nullptr);
    case Route::ApiState: {
      HttpResponse res{http::status::ok, version};
      res.set(http::field::content_type, "application/json");
      res.set(http::field::access_control_allow_origin, "*");
      // The response shares ownership of the string, so replacing the cached body does not disturb
      // an answer still being sent.
      res.body() = SharedBytes::shared(api_state_body(ctx));
      return res;
    }
    case Route::ControlState:
      return json_response(control_state_handler(parse_query(query), authorization_of(req), ctx.state), version);
    case Route::ControlAction:
      return json_response(control_action(segment, parse_query(query), authorization_of(req), ctx.state), version);
    case Route::OverlayPage:
      if (auto page = overlay_page(segment)) return file_response(*page, version, "no-cache");
      return plain_response(http::status::not_found, version, "overlay not found");
    case Route::Asset:
      if (auto asset = overlay_asset(segment)) return file_response(*asset, version, "public, max-age=3600");
      return plain_response(http::status::not_found, version, "asset not found");
    case Route::Ws:
      // An upgrade request never gets here; a plain GET is not a WebSocket handshake.
      return plain_response(http::status::bad_request, version, "Expected a WebSocket upgrade request");
    case Route::None:
      break;
  }
  return plain_response(http::status::not_found, version, "");
}

}  // namespace

// Sets neither length nor keep-alive; route_request adds both, and other callers must see to them
// themselves. Empty text gets no Content-Type.
HttpResponse plain_response(http::status status, unsigned version, std::string_view text) {
  HttpResponse res{status, version};
  if (!text.empty()) res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = SharedBytes::owned(std::string(text));
  return res;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  // The port is required, so a bare "localhost" is refused. The size test also rules out an empty
  // name and keeps the subtraction from wrapping: for port 8080, "localhost:8080" has 14
  // characters against a suffix of 5, leaving "localhost".
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  const auto name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || iequals(name, "localhost");
}

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
  if (!origin) return true;  // streaming software and tools send none
  const std::string p = std::to_string(port);
  // Whole-string, case-sensitive comparison: a trailing slash, another port or an empty but
  // present Origin is refused.
  return *origin == "http://127.0.0.1:" + p || *origin == "http://localhost:" + p || *origin == "vlqapp://localhost";
}

HttpResponse route_request(const HttpRequest& req, const ServerContext& ctx) {
  HttpResponse res = dispatch(req, ctx);
  res.keep_alive(req.keep_alive());
  // Takes Content-Length from the body, so it must run before the HEAD branch empties it; a HEAD
  // for a 500-byte page still reports 500.
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();  // Content-Length stays that of GET
  return res;
}

}  // namespace vlq::overlay
