#pragma once
// One HTTP/1.1 connection: reads requests with bounded head and body and a deadline for each,
// checks the Host header, hands a WebSocket upgrade of /ws to a WsSession and answers everything
// else through the router, keeping the connection alive as the client asks. A session taken in
// over the connection limit answers 503 at once, without waiting for a request, and closes.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "overlay/router.h"

namespace vlq::overlay {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  enum class Mode { Serve, Busy };

  HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerContext> context,
              SessionSlots::Slot slot, Mode mode);
  void run();

 private:
  void read_next();
  void on_header(boost::beast::error_code ec);
  void on_read(boost::beast::error_code ec);
  // Answers and closes the connection: refusals of malformed or unwanted requests.
  void refuse(boost::beast::http::status status, std::string_view text, unsigned version = 11);
  void send(HttpResponse response);
  void drain_and_close();
  void drain_next();

  // all members: the session's strand only
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<const ServerContext> context_;
  SessionSlots::Slot slot_;  // this connection's place, given back with the session
  Mode mode_;
  bool first_request_ = true;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace vlq::overlay
