#pragma once
// One overlay feed: after the handshake the client gets the snapshot, then the configurations,
// then every text the hub broadcasts. The client's frames are read and discarded (Pings are
// answered with Pongs by the WebSocket layer); a Close or a broken connection ends the feed.
// One write is in flight at a time; the hub's 64-text ring is the only queue, so a client that
// stops reading holds only itself back and, once it falls behind the ring, gets a fresh
// snapshot and configurations instead of stale changes.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>

#include "overlay/broadcast.h"
#include "overlay/router.h"

namespace vlq::overlay {

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerContext> context,
            SessionSlots::Slot slot);
  // Completes the handshake for `upgrade` and starts the feed.
  void run(HttpRequest upgrade);
  // Sends what is waiting, if no write is in flight. Runs on the session's strand.
  void pump();
  boost::asio::any_io_executor executor() { return ws_.get_executor(); }

 private:
  void on_accept(boost::beast::error_code ec);
  void read_next();
  void end();

  // all members: the session's strand only
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::shared_ptr<const ServerContext> context_;
  SessionSlots::Slot slot_;  // this feed's place, given back with the session
  BroadcastChannel::Receiver receiver_;
  std::deque<SharedText> greeting_;  // snapshot and configs, sent before any broadcast
  boost::beast::flat_buffer read_buffer_;
  bool writing_ = false;
  bool ended_ = false;
  bool started_ = false;
};

}  // namespace vlq::overlay
