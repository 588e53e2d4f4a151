#include "overlay/ws_session.h"

#include <boost/asio/dispatch.hpp>

#include "overlay/feed_fanout.h"

namespace vlq::overlay {
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WsSession::WsSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerContext> context,
                     SessionSlots::Slot slot)
    : ws_(std::move(socket)), context_(std::move(context)), slot_(std::move(slot)) {}

void WsSession::run(HttpRequest upgrade) {
  boost::asio::dispatch(ws_.get_executor(), [self = shared_from_this(), req = std::move(upgrade)]() mutable {
    // A feed has no idle limit: browsers send no Pings, and an overlay whose track does not
    // change may see no traffic either way for as long as it is open. Only the handshake and
    // the closing handshake are timed.
    beast::get_lowest_layer(self->ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    self->ws_.set_option(timeouts);
    self->ws_.read_message_max(kMaxWsMessageBytes);
    self->ws_.async_accept(req, [self](beast::error_code ec) { self->on_accept(ec); });
  });
}

void WsSession::on_accept(beast::error_code ec) {
  if (ec) return;
  // Subscribing and copying the greeting happen together, so no change falls between them.
  auto greeting = context_->state.hub->subscribe();
  receiver_ = std::move(greeting.receiver);
  greeting_ = {greeting.snapshot_text, greeting.configs_text};
  started_ = true;
  context_->fanout->add(weak_from_this());
  read_next();
  pump();
}

void WsSession::pump() {
  if (!started_ || writing_ || ended_) return;
  SharedText text;
  if (greeting_.empty()) {
    std::uint64_t lost = 0;
    switch (receiver_.try_recv(text, lost)) {
      case BroadcastChannel::RecvStatus::Empty:
        return;
      case BroadcastChannel::RecvStatus::Value:
        break;
      case BroadcastChannel::RecvStatus::Lagged: {
        // Fell behind the ring: start again from the current state rather than stale changes.
        auto fresh = context_->state.hub->resync(std::move(receiver_));
        receiver_ = std::move(fresh.receiver);
        greeting_ = {fresh.snapshot_text, fresh.configs_text};
        break;
      }
    }
  }
  if (!text) {
    text = greeting_.front();
    greeting_.pop_front();
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(*text), [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) return self->end();
    self->pump();
  });
}

void WsSession::read_next() {
  ws_.async_read(read_buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->end();  // Close frame, protocol error, oversized message, end of stream
    self->read_buffer_.consume(self->read_buffer_.size());  // client texts change nothing
    self->read_next();
  });
}

void WsSession::end() {
  if (ended_) return;
  ended_ = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);  // cancels the other pending operation
}

}  // namespace vlq::overlay
