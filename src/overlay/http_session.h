#pragma once
// One HTTP/1.1 connection: reads requests with bounded head and body, checks the Host header,
// hands a WebSocket upgrade of /ws to a WsSession and answers everything else through the
// router, keeping the connection alive as the client asks.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "overlay/router.h"

namespace vlq::overlay {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerContext> context);
  void run();

 private:
  void read_next();
  void on_read(boost::beast::error_code ec);
  void send(HttpResponse response);

  // all members: the session's strand only
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<const ServerContext> context_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace vlq::overlay
