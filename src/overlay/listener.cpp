#include "overlay/listener.h"

#include <boost/asio/strand.hpp>
#include <chrono>

#include "overlay/http_session.h"

namespace vlq::overlay {

namespace {

// The busy answer, written straight to a connection over every limit (no session, no strand).
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n"
    "Content-Length: 20\r\n"
    "\r\n"
    "Too many connections";

// Tells a connection over every limit that the server is busy and gives its descriptor back at
// once. A new socket's send buffer is empty, so the short answer is written without blocking;
// what the client has already sent (up to a bound) is read first, since closing with unread input would reset
// the connection and could throw the answer away before the client reads it.
void answer_busy_and_close(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  char sink[4096];
  for (int i = 0; i < 16 && !ec && socket.read_some(boost::asio::buffer(sink), ec) > 0; ++i) {
  }
  ec.clear();
  socket.write_some(boost::asio::buffer(kBusyAnswer.data(), kBusyAnswer.size()), ec);
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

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
    answer_busy_and_close(socket);
  }
}

}  // namespace vlq::overlay
