/*
 * Opens a loopback listener for one sign-in attempt and keeps track of the receiver that serves
 * it. Starting stops the earlier receiver, binds, records the new one in the shared state and only
 * then lets it accept, so a later stop() can find it. The mutex covers just the pointer swaps.
 */
#include "auth/auth_loopback.h"

#include <boost/asio/ip/tcp.hpp>

#include "auth/receiver.h"
#include "bridge/app.h"
#include "core/log.h"
#include "core/runtime.h"

namespace vlq {

void AuthLoopback::stop() {
  std::shared_ptr<auth::Receiver> signal;
  {
    std::lock_guard lock(mutex);
    // Taken out under the lock and stopped outside it; a second call finds nothing to do.
    signal = std::move(current);
    current.reset();
  }
  if (signal) signal->stop();
}

namespace auth {

std::variant<std::uint16_t, std::string> auth_loopback_start(App& app, AuthLoopback& state,
                                                             StartOptions options) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;

  // A second attempt never leaves two receivers behind.
  state.stop();

  tcp::acceptor acceptor(app.runtime().context());
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first error.
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "could not bind loopback listener: " + ec.message();
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return "could not read loopback port: " + ec.message();
  const std::uint16_t port = local.port();

  auto receiver = std::make_shared<Receiver>(app, std::move(acceptor), options.lifetime);
  std::shared_ptr<Receiver> replaced;
  {
    std::lock_guard lock(state.mutex);
    // Another start may have stored its receiver since the stop() above.
    replaced = std::move(state.current);
    state.current = receiver;
  }
  // A signal replaced before it fired still ends its receiver.
  if (replaced) replaced->stop();
  receiver->start();
  log::out("[VLQAuth] loopback receiver listening on http://127.0.0.1:" + std::to_string(port) + "/callback");
  return port;
}

}  // namespace auth
}  // namespace vlq
