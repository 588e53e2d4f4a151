// The loopback receiver on a real socket: a synchronous Beast client plays the browser.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "auth/auth_commands.h"
#include "auth/auth_loopback.h"
#include "auth/receiver.h"
#include "core/runtime.h"
#include "fake_shell.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Holds copies of the parts the tests compare, so it stays valid after the socket and parser in
// request() are gone.
struct Answer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

Answer request(std::uint16_t port, const std::string& target, const std::string& host = "",
               http::verb method = http::verb::get) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  http::request<http::empty_body> req{method, target, 11};
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  req.keep_alive(false);
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The answer to a HEAD request may announce a Content-Length but carries no body. Without skip
  // the parser would wait for bytes that never come.
  if (method == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser);
  auto res = parser.release();
  return {res.result_int(), std::string(res[http::field::content_type]), res.body()};
}

bool refuses_connections(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  // Only an active refusal counts. A connection that succeeds, or fails in some other way, gives
  // false, and the probe socket closes on return without having sent a request.
  return ec == asio::error::connection_refused;
}

// Waits (with a generous deadline) until the port refuses connections.
bool eventually_refuses(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (refuses_connections(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Runs a real receiver against a fake shell and collects the payloads of "auth-loopback" events.
// The listener may run on a runtime thread while the test body reads, so events_ is touched only
// under mutex_.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::make_shared<vlq::test::FakeShell>();
    runtime_ = std::make_shared<vlq::Runtime>(2);
    app_ = std::make_unique<vlq::App>(shell_, runtime_);
    app_->auth_loopback = std::make_shared<vlq::AuthLoopback>();
    app_->events().listen("auth-loopback", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
    });
  }
  // The receiver is stopped while its runtime still exists, then the runtime. The listener uses
  // mutex_ and events_, which are destroyed before app_ because members go in reverse order of
  // declaration, so no event may arrive after this point.
  void TearDown() override {
    app_->auth_loopback->stop();
    runtime_->stop();
  }

  std::uint16_t start(vlq::auth::StartOptions options = {}) {
    auto result = vlq::auth::auth_loopback_start(*app_, *app_->auth_loopback, options);
    // EXPECT records a failure but does not leave the function; if no port came back, std::get on
    // the next line throws and ends the test.
    EXPECT_TRUE(std::holds_alternative<std::uint16_t>(result));
    return std::get<std::uint16_t>(result);
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<vlq::test::FakeShell> shell_;
  std::shared_ptr<vlq::Runtime> runtime_;
  std::unique_ptr<vlq::App> app_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace

TEST_F(ReceiverTest, CallbackReachesThePageRaisesTheWindowAndAnswersEachRepeat) {
  const auto port = start();
  ASSERT_GT(port, 0);
  auto first = request(port, "/callback?code=abc&extra=1");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  EXPECT_NE(first.body.find("You are signed in"), std::string::npos);
  // Read straight after the answer with no waiting, so the window has to be raised before the
  // response is sent. The order of the three calls is checked too.
  EXPECT_EQ(shell_->main_window->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));

  auto second = request(port, "/callback?error=auth_failed");
  EXPECT_EQ(second.status, 200u);
  EXPECT_NE(second.body.find("That sign-in did not complete"), std::string::npos);
  // Both callbacks went to the same receiver, which keeps serving after the first one; the
  // payloads must arrive in request order, and the extra key is dropped.
  EXPECT_EQ(events(), (std::vector<std::string>{R"({"code":"abc","error":null,"state":null})",
                                                R"({"code":null,"error":"auth_failed","state":null})"}));

  auto head = request(port, "/callback?code=z", "", http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(head.body.empty());
}

TEST_F(ReceiverTest, RefusedRequestsNeitherReachThePageNorRaiseTheWindow) {
  const auto port = start();
  // Each row breaks one rule and keeps the rest valid, so the status shows which check answered:
  // 403 for the host, 404 for the path, 405 for the method, 400 for the query. An empty host means
  // the accepted one.
  struct {
    const char* name;
    std::string target;
    std::string host;
    http::verb method;
    unsigned status;
    const char* body;
  } cases[] = {
      {"rebound_host_name", "/callback?code=x", "attacker.example:" + std::to_string(port), http::verb::get, 403, ""},
      {"localhost_name", "/callback?code=x", "localhost:" + std::to_string(port), http::verb::get, 403, ""},
      {"other_path", "/other?code=x", "", http::verb::get, 404, ""},
      {"post", "/callback?code=x", "", http::verb::post, 405, ""},
      {"code_twice", "/callback?code=a&code=b", "", http::verb::get, 400,
       "Failed to deserialize query string: duplicate field `code`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = request(port, c.target, c.host, c.method);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  // Checked once after the whole loop, so a single event or window call from any row fails the
  // test.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(shell_->main_window->calls.empty());
}

TEST_F(ReceiverTest, ANewStartEndsThePreviousReceiverAndStopEndsTheCurrentOne) {
  const auto first = start();
  const auto second = start();
  EXPECT_NE(first, second);
  EXPECT_TRUE(eventually_refuses(first));
  EXPECT_EQ(request(second, "/callback?code=x").status, 200u);
  {
    // current is shared with the receiver's owner, so it is read under the lock; the braces
    // release it before the stop command below runs.
    std::lock_guard lock(app_->auth_loopback->mutex);
    ASSERT_TRUE(app_->auth_loopback->current);
    EXPECT_EQ(app_->auth_loopback->current->port(), second);
  }
  EXPECT_EQ(vlq::auth::cmd_auth_loopback_stop(*app_, vlq::Args(vlq::json::object(), "auth_loopback_stop")), nullptr);
  EXPECT_TRUE(eventually_refuses(second));
  // Stopping with no receiver does nothing.
  EXPECT_EQ(vlq::auth::cmd_auth_loopback_stop(*app_, vlq::Args(vlq::json::object(), "auth_loopback_stop")), nullptr);
  // Only the one request to the second port counts; the probes in eventually_refuses connect
  // without sending a callback.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ReceiverTest, TheReceiverEndsByItselfWhenItsLifetimeRunsOut) {
  // A lifetime of 300 ms lies far below the 10 s that eventually_refuses allows, so a slow machine
  // does not fail the test.
  const auto port = start({std::chrono::milliseconds(300)});
  EXPECT_TRUE(eventually_refuses(port));
}

TEST_F(ReceiverTest, StartCommandAnswersThePortFromTheRuntime) {
  std::promise<vlq::CommandReply> settled;
  // The reply comes through a callback that may run on another thread, so a promise carries it
  // back and the wait is bounded at 10 s.
  vlq::auth::cmd_auth_loopback_start(*app_, vlq::json::object(),
                                     [&](vlq::CommandReply reply) { settled.set_value(std::move(reply)); });
  auto future = settled.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto reply = future.get();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  ASSERT_TRUE(reply.value.is_number_unsigned());
  EXPECT_EQ(request(reply.value.get<std::uint16_t>(), "/callback?code=k").status, 200u);
}
