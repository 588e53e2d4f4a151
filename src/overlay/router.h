#pragma once
// The overlay server's routes: a request in, a complete answer out. The WebSocket upgrade of
// /ws is taken over by the HTTP session before routing; everything else is answered here.
#include <boost/beast/http.hpp>
#include <optional>
#include <string_view>

#include "overlay/server_context.h"
#include "overlay/shared_body.h"

namespace vlq::overlay {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
// Bodies are views: the embedded files are served from their bytes, never copied per response.
using HttpResponse = boost::beast::http::response<SharedBody>;

// Any thread; reads the hub, the cells and the store, and may emit a control event.
HttpResponse route_request(const HttpRequest& request, const ServerContext& context);

// DNS-rebinding guard: the Host header must name this server on loopback.
bool host_allowed(std::string_view host, std::uint16_t port);
// A WebSocket Origin: absent, this server's own origin, or the app page's origin.
bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port);

// A plain-text answer of the routing layer itself.
HttpResponse plain_response(boost::beast::http::status status, unsigned version, std::string_view text);

}  // namespace vlq::overlay
