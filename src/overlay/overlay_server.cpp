/*
 * Opens a TCP acceptor on loopback and hands it, with a newly built shared context, to a Listener
 * that runs on the same io_context. The context is built only once the socket is listening, so a
 * failed bind leaves just a log entry. The start-up hook does the same work inside a task on the
 * application's runtime.
 */
#include "overlay/overlay_server.h"

#include "core/log.h"
#include "core/runtime.h"
#include "overlay/feed_fanout.h"
#include "overlay/listener.h"

namespace vlq::overlay {

std::optional<std::uint16_t> start_overlay_server(boost::asio::io_context& io, OverlayServerState state,
                                                  std::uint16_t port) {
  namespace net = boost::asio;
  using net::ip::tcp;
  // Loopback only: never all interfaces, never IPv6.
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only while ec is clear, so the message below names the first failure.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    log::err("[VLQLibrary] Could not bind overlay server on 127.0.0.1:" + std::to_string(port) + ": " +
             ec.message() + ".\n  Open Settings -> Overlays and pick a different port.");
    return std::nullopt;
  }
  const auto bound = acceptor.local_endpoint().port();

  auto context = std::make_shared<ServerContext>();
  context->port = bound;
  context->fanout = std::make_shared<FeedFanout>(io.get_executor());
  // Needs state.hub, so it must run before state is moved away on the next line.
  context->fanout->attach(state.hub->channel());
  context->state = std::move(state);

  log::out("[VLQLibrary] Overlay server listening on http://127.0.0.1:" + std::to_string(bound));
  std::make_shared<Listener>(io, std::move(acceptor), std::move(context))->run();
  return bound;
}

void overlay_server_run(App& app, OverlayServerState state, std::uint16_t port) {
  auto& io = app.runtime().context();
  // The bound port is dropped here, so a caller learns of a failed bind only from the log.
  app.runtime().spawn([&io, state = std::move(state), port]() mutable { start_overlay_server(io, std::move(state), port); });
}

}  // namespace vlq::overlay
