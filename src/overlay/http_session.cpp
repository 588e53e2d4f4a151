#include "overlay/http_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "overlay/ws_session.h"

namespace vlq::overlay {
namespace beast = boost::beast;
namespace http = beast::http;

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerContext> context)
    : stream_(std::move(socket)), context_(std::move(context)) {}

void HttpSession::run() {
  boost::asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_next(); });
}

void HttpSession::read_next() {
  parser_.emplace();
  parser_->header_limit(kMaxRequestHeadBytes);
  parser_->body_limit(kMaxRequestBodyBytes);
  stream_.expires_after(std::chrono::seconds(kHttpIdleSeconds));
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
  if (ec == http::error::header_limit || ec == http::error::body_limit) {
    const bool head = ec == http::error::header_limit;
    auto res = plain_response(head ? http::status::request_header_fields_too_large : http::status::payload_too_large,
                              11, head ? "Request header too large" : "Request body too large");
    res.keep_alive(false);
    res.prepare_payload();
    return send(std::move(res));
  }
  if (ec) {
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    return;
  }
  HttpRequest req = parser_->release();
  const auto port = context_->port;

  if (!host_allowed(req[http::field::host], port)) {
    auto res = plain_response(http::status::forbidden, req.version(), "Host not allowed");
    res.keep_alive(false);
    res.prepare_payload();
    return send(std::move(res));
  }

  const auto target = req.target();
  if (beast::websocket::is_upgrade(req) && target.substr(0, target.find('?')) == "/ws") {
    std::optional<std::string_view> origin;
    if (auto it = req.find(http::field::origin); it != req.end()) origin = it->value();
    if (!origin_allowed(origin, port)) {
      auto res = plain_response(http::status::forbidden, req.version(), "Origin not allowed");
      res.keep_alive(false);
      res.prepare_payload();
      return send(std::move(res));
    }
    std::make_shared<WsSession>(stream_.release_socket(), context_)->run(std::move(req));
    return;
  }

  send(route_request(req, *context_));
}

void HttpSession::send(HttpResponse response) {
  auto res = std::make_shared<HttpResponse>(std::move(response));
  stream_.expires_after(std::chrono::seconds(kHttpIdleSeconds));
  http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
    if (ec) return;
    if (!res->keep_alive()) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      return;
    }
    self->read_next();
  });
}

}  // namespace vlq::overlay
