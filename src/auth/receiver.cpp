/*
 * Serves the sign-in redirect over HTTP on an already bound listener until it is stopped, its
 * lifetime runs out or accepting fails. Receiver accepts connections on its own strand and gives
 * each one a Session, which loops through read, handle() and write on a separate strand. A valid
 * callback to a live receiver is sent to the page as an event and raises the window before the
 * answer is written. Pending handlers hold shared pointers, so both classes must be owned by
 * shared_ptr and live as long as work is outstanding.
 */
#include "auth/receiver.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "auth/callback.h"
#include "bridge/app.h"
#include "core/log.h"

namespace vlq::auth {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::uint32_t kHeaderLimitBytes = 8 * 1024;
constexpr std::uint64_t kBodyLimitBytes = 1024;

// Raises the main window on the GTK main thread; every step may fail without stopping the next.
void raise_main_window(App& app) {
  app.shell().run_on_main_thread([&app] {
    auto window = app.shell().window("main");
    if (!window) return;
    try { window->unminimize(); } catch (...) {}
    try { window->show(); } catch (...) {}
    try { window->focus(); } catch (...) {}
  });
}

using Response = http::response<http::string_body>;

Response make_response(const http::request<http::empty_body>& req, http::status status,
                       std::string_view content_type, std::string_view body) {
  Response res{status, req.version()};
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  // The bare refusals (403, 404, 405) pass an empty type and get no such header.
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  res.keep_alive(req.keep_alive());
  // A HEAD answer announces the length a GET would have, but carries no body: a 500-byte page
  // gives Content-Length 500 and nothing after the headers.
  if (req.method() == http::verb::head) {
    res.content_length(body.size());
  } else {
    res.body() = std::string(body);
    res.prepare_payload();
  }
  return res;
}

Response handle(Receiver& receiver, const http::request<http::empty_body>& req) {
  // Checked before anything else, so a request under a foreign host name learns nothing about the
  // paths and triggers no event.
  if (!host_allowed(req[http::field::host], receiver.port()))
    return make_response(req, http::status::forbidden, "", "");
  const std::string_view target = req.target();
  const auto qmark = target.find('?');
  // /callback?code=a splits into /callback and code=a. Without a question mark, qmark is npos and
  // substr takes the whole target.
  const std::string_view path = target.substr(0, qmark);
  const std::string_view raw_query = qmark == std::string_view::npos ? "" : target.substr(qmark + 1);
  if (path != "/callback") return make_response(req, http::status::not_found, "", "");
  // Comes after the path check, so a POST to an unknown path gets 404 and not 405.
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = make_response(req, http::status::method_not_allowed, "", "");
    res.set(http::field::allow, "GET,HEAD");
    return res;
  }
  auto parsed = parse_callback_query(raw_query);
  if (auto* refusal = std::get_if<std::string>(&parsed))
    return make_response(req, http::status::bad_request, "text/plain; charset=utf-8", *refusal);
  const auto& query = std::get<CallbackQuery>(parsed);
  // Only the receiver of the sign-in in progress speaks to the page: once it is stopped or
  // replaced, a late or stray request gets the failure page and changes nothing.
  if (!receiver.live()) return make_response(req, http::status::ok, "text/html; charset=utf-8", failure_page());
  try {
    receiver.app().events().emit("auth-loopback", callback_payload(query));
  } catch (...) {
    // The browser still gets its page.
  }
  raise_main_window(receiver.app());
  auto res = make_response(req, http::status::ok, "text/html; charset=utf-8",
                           is_success(query) ? success_page() : failure_page());
  // The page's styles sit in an inline style block, which would be blocked without this exception.
  res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  return res;
}

// One browser connection: reads requests one at a time and answers each.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Receiver> receiver)
      : stream_(std::move(socket)), receiver_(std::move(receiver)) {}

  void run() {
    // Moves onto the connection's strand before the stream is first used.
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    // A parser handles a single message, so each request needs a new one. buffer_ is kept, because
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimitBytes);
    parser_->body_limit(kBodyLimitBytes);
    // Set again for each request; waiting on an idle connection counts, and the answer is written
    // under the same deadline.
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    // A timeout, a malformed request and a client that hung up all end here, without an answer.
    if (ec) return close();
    // async_write only refers to the message, so the handler shares ownership of it until the
    // write is done.
    auto res = std::make_shared<Response>(handle(*receiver_, parser_->get()));
    const bool keep_alive = res->keep_alive();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep_alive](beast::error_code wec, std::size_t) {
                        if (wec) return self->close();
                        // After a stop, a connection finishes the answer it is writing and then
                        // closes, even if the client asked to keep it open.
                        if (keep_alive && self->receiver_->live()) return self->read();
                        self->close();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<Receiver> receiver_;
};

}  // namespace

// port_ and strand_ read the acceptor parameter, so they must be initialised before acceptor_
// moves it away. The order of the members in the class decides that, not the order of this list.
Receiver::Receiver(App& app, tcp::acceptor acceptor, std::chrono::milliseconds lifetime)
    : app_(app),
      port_(acceptor.local_endpoint().port()),
      lifetime_(lifetime),
      strand_(asio::make_strand(acceptor.get_executor())),
      acceptor_(std::move(acceptor)),
      timer_(strand_) {}

void Receiver::start() {
  // The timer and the acceptor are used on the strand only, so they need no lock.
  asio::post(strand_, [self = shared_from_this()] {
    self->timer_.expires_after(self->lifetime_);
    self->timer_.async_wait([self](beast::error_code ec) {
      // A cancelled wait arrives with an error and must not count as the lifetime running out.
      if (!ec) self->shutdown();
    });
    self->accept();
  });
}

void Receiver::stop() {
  // The flag is set at once on the caller's thread; closing the listener waits for its turn on the
  // strand.
  stopped_ = true;
  asio::post(strand_, [self = shared_from_this()] { self->shutdown(); });
}

// May run more than once, for example when stop() follows an expired lifetime; the repeat has no
// effect. Closing the acceptor completes a pending accept with operation_aborted.
void Receiver::shutdown() {
  stopped_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  timer_.cancel();
}

void Receiver::accept() {
  if (stopped_) return;
  // The new socket gets its own strand, so one connection does not hold up another, while the
  // completion handler runs on the receiver's strand.
  acceptor_.async_accept(
      asio::make_strand(acceptor_.get_executor()),
      asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (ec) {
          // An aborted accept is the normal end after shutdown() and is not logged.
          if (ec == asio::error::operation_aborted || self->stopped_) return;
          log::err("[VLQAuth] loopback receiver stopped: " + ec.message());
          self->shutdown();
          return;
        }
        std::make_shared<Session>(std::move(socket), self)->run();
        // One accept is pending at a time; each success starts the next.
        self->accept();
      }));
}

}  // namespace vlq::auth
