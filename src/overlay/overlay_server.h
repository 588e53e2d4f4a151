#pragma once
// The local overlay and control server: HTTP/1.1 and WebSocket on 127.0.0.1 only.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <optional>

#include "overlay/server_state.h"

namespace vlq::overlay {

// Binds 127.0.0.1:port (0 picks a free port) and starts serving on `io`. On success prints the
// listening line and answers the bound port; on failure prints the two-line bind message to
// standard error and answers nothing. Any thread.
std::optional<std::uint16_t> start_overlay_server(boost::asio::io_context& io, OverlayServerState state,
                                                  std::uint16_t port);

// The start-up hook: starts the server on the application's runtime and returns at once.
void overlay_server_run(App& app, OverlayServerState state, std::uint16_t port);

}  // namespace vlq::overlay
