#include "overlay/listener.h"

#include <boost/asio/strand.hpp>
#include <chrono>

#include "overlay/http_session.h"

namespace vlq::overlay {

Listener::Listener(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor&& acceptor,
                   std::shared_ptr<const ServerContext> context)
    : io_(io), acceptor_(std::move(acceptor)), retry_(io), context_(std::move(context)) {}

void Listener::run() { accept_next(); }

void Listener::accept_next() {
  acceptor_.async_accept(boost::asio::make_strand(io_), [self = shared_from_this()](
                                                            boost::system::error_code ec,
                                                            boost::asio::ip::tcp::socket socket) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: wait a moment, go on.
      self->retry_.expires_after(std::chrono::milliseconds(100));
      self->retry_.async_wait([self](boost::system::error_code) { self->accept_next(); });
      return;
    }
    self->take(std::move(socket));
    self->accept_next();
  });
}

void Listener::take(boost::asio::ip::tcp::socket socket) {
  const auto& ctx = context_;
  if (auto slot = ctx->http_slots->try_take()) {
    std::make_shared<HttpSession>(std::move(socket), ctx, std::move(slot), HttpSession::Mode::Serve)->run();
  } else if (auto busy = ctx->busy_slots->try_take()) {
    std::make_shared<HttpSession>(std::move(socket), ctx, std::move(busy), HttpSession::Mode::Busy)->run();
  } else {
    boost::system::error_code ignored;
    socket.close(ignored);  // over every limit: the descriptor is given back at once
  }
}

}  // namespace vlq::overlay
