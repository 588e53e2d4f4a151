#include "overlay/http_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "overlay/ws_session.h"

namespace vlq::overlay {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// How long a connection being closed may go on sending before it is cut.
constexpr int kDrainSeconds = 2;

// A request the parser could not read as HTTP (as opposed to a connection that ended or timed out).
bool malformed(beast::error_code ec) {
  switch (static_cast<http::error>(ec.value())) {
    case http::error::bad_line_ending:
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_content_length:
    case http::error::bad_transfer_encoding:
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
    case http::error::bad_obs_fold:
    case http::error::multiple_content_length:
      return ec.category() == http::make_error_code(http::error::bad_method).category();
    default:
      return false;
  }
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The only transfer coding the server reads is a single "chunked". Anything else would be read
// as a request without a body (the parser ignores codings it does not know), so it is refused.
bool transfer_coding_ok(const http::request_parser<http::string_body>::value_type& req) {
  auto [first, last] = req.equal_range(http::field::transfer_encoding);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  return iequals_ascii(trim(first->value()), "chunked");
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const ServerContext> context,
                         SessionSlots::Slot slot, Mode mode)
    : stream_(std::move(socket)), context_(std::move(context)), slot_(std::move(slot)), mode_(mode) {}

void HttpSession::run() {
  // A connection over the limit is told busy at once: waiting for its request would let a client
  // that sends its head slowly hold the busy places too, and the next client would meet a close.
  if (mode_ == Mode::Busy)
    return boost::asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->refuse(http::status::service_unavailable, "Too many connections");
    });
  boost::asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_next(); });
}

void HttpSession::read_next() {
  parser_.emplace();
  parser_->header_limit(kMaxRequestHeadBytes);
  parser_->body_limit(kMaxRequestBodyBytes);
  // A new connection owes its first head soon; a kept-alive one may idle between requests.
  stream_.expires_after(std::chrono::seconds(first_request_ ? kHeadSeconds : kHttpIdleSeconds));
  first_request_ = false;
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

void HttpSession::on_header(beast::error_code ec) {
  if (ec) return on_read(ec);
  if (!transfer_coding_ok(parser_->get())) return refuse(http::status::bad_request, "Unsupported Transfer-Encoding");
  stream_.expires_after(std::chrono::seconds(kHttpIdleSeconds));
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
  if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large, "Request header too large");
  if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "Request body too large");
  if (malformed(ec)) return refuse(http::status::bad_request, "Malformed request");
  if (ec) {
    beast::error_code ignored;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    return;
  }
  HttpRequest req = parser_->release();
  const auto port = context_->port;

  // Two Host fields could name this server to one check and another host to whatever reads the
  // other; a request must name exactly one.
  if (auto [first, last] = req.equal_range(http::field::host); first != last && std::next(first) != last)
    return refuse(http::status::bad_request, "More than one Host header", req.version());
  if (!host_allowed(req[http::field::host], port)) return refuse(http::status::forbidden, "Host not allowed", req.version());

  const auto target = req.target();
  if (beast::websocket::is_upgrade(req) && target.substr(0, target.find('?')) == "/ws") {
    std::optional<std::string_view> origin;
    if (auto it = req.find(http::field::origin); it != req.end()) origin = it->value();
    if (!origin_allowed(origin, port)) return refuse(http::status::forbidden, "Origin not allowed", req.version());
    auto feed_slot = context_->feed_slots->try_take();
    if (!feed_slot) return refuse(http::status::service_unavailable, "Too many overlay feeds", req.version());
    std::make_shared<WsSession>(stream_.release_socket(), context_, std::move(feed_slot))->run(std::move(req));
    return;
  }

  send(route_request(req, *context_));
}

void HttpSession::refuse(http::status status, std::string_view text, unsigned version) {
  auto res = plain_response(status, version, text);
  res.keep_alive(false);
  res.prepare_payload();
  send(std::move(res));
}

void HttpSession::send(HttpResponse response) {
  auto res = std::make_shared<HttpResponse>(std::move(response));
  stream_.expires_after(std::chrono::seconds(kHttpIdleSeconds));
  http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
    if (ec) return;
    if (!res->keep_alive()) return self->drain_and_close();
    self->read_next();
  });
}

void HttpSession::drain_and_close() {
  // Closing with unread input makes the kernel reset the connection, which can destroy the
  // answer before the client reads it; so read what the client still sends until it closes.
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.expires_after(std::chrono::seconds(kDrainSeconds));
  drain_next();
}

void HttpSession::drain_next() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return;  // end of stream or the deadline: the session ends and closes the socket
    self->drain_next();
  });
}

}  // namespace vlq::overlay
