/*
 * Sends commands by name through the bridge to a real hub and checks both the reply and the state
 * the hub is left in, then runs the HTTP relay against small servers on loopback. Replies arrive
 * through a callback, which the fixture turns into a blocking call. The relay is reached in two
 * ways: through the command, whose list of origins the tests cannot change, and through a helper
 * that passes its own list. The loopback server records and counts what it receives, so a test can
 * show that a refused request was never sent.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/app.h"
#include "bridge/command.h"
#include "core/runtime.h"
#include "fake_shell.h"
#include "overlay/overlay_hub.h"
#include "overlay/twitch_http.h"

namespace {

using vlq::json;

// An app with its own hub and query store, so nothing carries over between fixtures. `runtime` is
// declared before `app` because the initializer of `app` uses it, and members are built in
// declaration order.
struct Fixture {
  std::shared_ptr<vlq::Runtime> runtime = std::make_shared<vlq::Runtime>(2);
  vlq::App app{std::make_shared<vlq::test::FakeShell>(), runtime};
  Fixture() {
    app.hub = vlq::overlay::overlay_hub_new();
    app.control_query = std::make_shared<vlq::ControlQueryStore>();
  }
  // Runs one command and waits for its reply, whichever thread delivers it. If no reply comes
  // within 60 seconds the result is a failure with the text "<unsettled>", which matches no
  // expected answer in the tables.
  vlq::CommandReply call(std::string_view name, const json& args) {
    std::promise<vlq::CommandReply> settled;
    auto done = settled.get_future();
    vlq::invoke_handler(app, name, args, [&](vlq::CommandReply r) { settled.set_value(std::move(r)); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "<unsettled>"};
    return done.get();
  }
};

// The rows run in order against one hub, and the status row near the end depends on those before
// it. Its volume is 1.0 from the "volume integer" row, and its track is null because the accepted
// set_now_playing row stages its track without showing it. Moving or removing a row can change
// that answer.
TEST(HubCommands, ArgumentsAndAnswers) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool ok;
    const char* answer;  // the result or the rejection text, as JSON
  } cases[] = {
      {"missing track", "set_now_playing", "{}", false,
       R"("invalid args `track` for command `set_now_playing`: command set_now_playing missing required key track")"},
      {"null track where required", "set_now_playing", R"({"track":null})", false,
       R"("invalid args `track` for command `set_now_playing`: invalid type: null, expected struct TrackInfo")"},
      {"track missing artist", "set_now_playing", R"({"track":{"title":"T"}})", false,
       R"("invalid args `track` for command `set_now_playing`: missing field `artist`")"},
      {"staged track", "set_now_playing", R"({"track":{"title":"T","artist":"A"}})", true, "null"},
      {"stopped of wrong type", "set_now_playing", R"({"track":{"title":"S","artist":"A"},"stopped":1})", false,
       R"("invalid args `stopped` for command `set_now_playing`: invalid type: integer `1`, expected a boolean")"},
      {"play state wrong type", "set_play_state", R"({"playing":"yes"})", false,
       R"("invalid args `playing` for command `set_play_state`: invalid type: string \"yes\", expected a boolean")"},
      {"live without track key", "set_live_state", R"({"live":false})", true, "null"},
      {"live with null track", "set_live_state", R"({"live":false,"track":null})", true, "null"},
      {"live missing flag", "set_live_state", R"({"track":null})", false,
       R"("invalid args `live` for command `set_live_state`: command set_live_state missing required key live")"},
      {"volume integer", "push_volume_state", R"({"volume":1,"muted":false})", true, "null"},
      {"volume missing muted", "push_volume_state", R"({"volume":0.5})", false,
       R"("invalid args `muted` for command `push_volume_state`: command push_volume_state missing required key muted")"},
      {"config of any JSON", "set_overlay_config", R"({"overlay":"vinyl","config":[1,"x"]})", true, "null"},
      {"config missing", "set_overlay_config", R"({"overlay":"vinyl"})", false,
       R"("invalid args `config` for command `set_overlay_config`: command set_overlay_config missing required key config")"},
      {"query state missing", "set_control_query_state", "{}", false,
       R"("invalid args `state` for command `set_control_query_state`: command set_control_query_state missing required key state")"},
      {"status after the calls above", "overlay_server_status", "{}", true,
       R"({"dur":0.0,"muted":false,"playing":false,"pos":0.0,"track":null,"volume":1.0})"},
      {"wrong case", "Set_Now_Playing", "{}", false, R"("Command Set_Now_Playing not found")"},
  };
  Fixture f;
  for (const auto& c : cases) {
    auto r = f.call(c.command, json::parse(c.args));
    EXPECT_EQ(r.ok, c.ok) << c.name;
    // The status object is compared as text: its member order and float forms are part of it.
    EXPECT_EQ(vlq::overlay::dump_compact(r.value), c.answer) << c.name;
  }
  // The row with the wrong type for `stopped` carries a valid track titled "S" and comes after the
  // staged "T". Finding "T" here shows that the rejected call did not replace the pending track.
  EXPECT_EQ(f.app.hub->pending()->title, "T");
}

// A track the page names is staged until its sound starts, unless the page stands on it without
// playing it: then the status shows it at once, from its start.
TEST(HubCommands, AStoppedTrackIsShownAtOnce) {
  struct Case {
    const char* name;
    const char* args;
    const char* status;
  } cases[] = {
      {"staged", R"({"track":{"title":"New","artist":"A","duration":200}})",
       R"({"dur":22.0,"muted":false,"playing":false,"pos":22.0,"track":{"artist":"A","duration":22.0,"genre":"","segment":null,"title":"Old"},"volume":0.0})"},
      {"stopped false", R"({"track":{"title":"New","artist":"A","duration":200},"stopped":false})",
       R"({"dur":22.0,"muted":false,"playing":false,"pos":22.0,"track":{"artist":"A","duration":22.0,"genre":"","segment":null,"title":"Old"},"volume":0.0})"},
      {"stopped", R"({"track":{"title":"New","artist":"A","duration":200},"stopped":true})",
       R"({"dur":200.0,"muted":false,"playing":false,"pos":0.0,"track":{"artist":"A","duration":200.0,"genre":"","segment":null,"title":"New"},"volume":0.0})"},
  };
  for (const auto& c : cases) {
    // A new hub for each row, since every row has to start from the old track standing at its end.
    Fixture f;
    // Staging comes first because the playing event is what turns the staged track into the
    // current one. The progress event then puts pos and dur at 22, and the stop leaves them there.
    // A non-zero position matters: the "stopped" row must show pos 0.0 and dur 200.0, so anything
    // left over from the old track would be visible.
    f.app.hub->stage_track(vlq::overlay::TrackInfo{"Old", "A", "", 22, {}});
    vlq::overlay::on_audio_playing(*f.app.hub);
    vlq::overlay::on_audio_progress(*f.app.hub, R"({"pos":22,"dur":22})");
    vlq::overlay::on_audio_stopped(*f.app.hub);
    // ASSERT ends the test here, because a status read after a failed call would say nothing about
    // the staging rule.
    ASSERT_TRUE(f.call("set_now_playing", json::parse(c.args)).ok) << c.name;
    EXPECT_EQ(vlq::overlay::dump_compact(f.call("overlay_server_status", json::object()).value), c.status) << c.name;
  }
}

TEST(HubCommands, ARejectedCallLeavesTheHubUntouched) {
  Fixture f;
  // Subscribed before the calls, so a message broadcast by either of them would be waiting in this
  // receiver.
  auto rx = f.app.hub->subscribe().receiver;
  // The first argument is valid and the second is not, so this fails if `live` is applied before
  // `track` has been read. The volume call below is the mirror image, with a bad `volume` next to
  // a valid `muted`.
  EXPECT_FALSE(f.call("set_live_state", R"({"live":true,"track":{"title":"T","artist":1}})"_json).ok);
  EXPECT_FALSE(f.call("push_volume_state", R"({"volume":"loud","muted":true})"_json).ok);
  EXPECT_FALSE(f.app.hub->snapshot().is_live);
  EXPECT_FALSE(f.app.hub->snapshot().muted);
  vlq::overlay::SharedText t;
  std::uint64_t lost;
  // Empty means nothing was published at all, which the two snapshot checks alone could not show.
  EXPECT_EQ(rx.try_recv(t, lost), vlq::overlay::BroadcastChannel::RecvStatus::Empty);
}

// The store starts as an empty object and accepts any JSON. Setting 5 after an object leaves
// exactly 5, so nothing of the earlier `queue` is merged in.
TEST(HubCommands, ControlQueryStateIsReplacedWhole) {
  Fixture f;
  EXPECT_EQ(f.app.control_query->get(), json::object());
  EXPECT_TRUE(f.call("set_control_query_state", R"({"state":{"queue":[1]}})"_json).ok);
  EXPECT_TRUE(f.call("set_control_query_state", R"({"state":5})"_json).ok);
  EXPECT_EQ(f.app.control_query->get(), json(5));
}

// A one-shot-per-connection HTTP server on loopback that records each request and answers by path.
class TinyServer {
 public:
  // The address keeps port 0, so the kernel picks a free port and getsockname reads it back;
  // parallel runs do not compete for a fixed one. Listening starts before the thread does, so a
  // client can connect as soon as the constructor returns and waits in the backlog until accept is
  // called.
  TinyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket makes a blocked accept fail on Linux, and serve returns on
  // that. If the thread is busy with a connection instead, `stop_` ends its loop afterwards. The
  // join has to finish before the members the thread uses are destroyed.
  ~TinyServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // No trailing slash, so the result can serve both as an entry in an origin list and as the front
  // part of a URL.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const char* path) const { return origin() + path; }
  // Where "/away" redirects to; set before the first request.
  void redirect_away_to(std::string location) {
    std::lock_guard lock(mutex_);
    away_ = std::move(location);
  }
  // Returns a copy made under the lock, since the server thread overwrites the text with each new
  // request.
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int requests() const { return count_; }

 private:
  // Handles one connection at a time: read a whole request, record it, pick an answer by path,
  // send it and close. Each hop of a redirect is therefore a new connection and raises the count
  // by one.
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[65536];
      // Total size of the request in bytes, unknown until the blank line after the headers has
      // arrived.
      std::size_t need = std::string::npos;
      while (true) {
        auto n = ::recv(c, buf, sizeof buf, 0);
        // The peer closed or the read failed; whatever has arrived so far is taken as the request.
        if (n <= 0) break;
        req.append(buf, n);
        auto end = req.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          std::size_t length = 0;
          auto cl = req.find("Content-Length: ");
          // The number starts 16 characters on, the length of "Content-Length: ". Requiring the
          // match to lie before the end of the headers keeps the same words inside a body from
          // being read as the header.
          if (cl != std::string::npos && cl < end) length = std::stoul(req.substr(cl + 16));
          // The 4 is the blank-line sequence itself. For the body {"title":"t"} the length is 13,
          // so reading goes on until end + 17 bytes are there, however the data was split on the
          // way.
          need = end + 4 + length;
        }
        if (need != std::string::npos && req.size() >= need) break;
      }
      {
        // Recorded and counted before the answer is sent, so a test that has its reply already
        // sees this request in last_request() and requests().
        std::lock_guard lock(mutex_);
        last_ = req;
      }
      ++count_;
      // Takes the text between the first two spaces. In "GET /x HTTP/1.1" they are at 3 and 6, so
      // this is substr(4, 2), which is "/x".
      const std::string path = req.substr(req.find(' ') + 1, req.find(' ', req.find(' ') + 1) - req.find(' ') - 1);
      // The answer for every path not listed below, such as /x and /token. The comma expressions
      // that follow let a single `if` change several of these strings.
      std::string status = "200 OK", type = "application/json", body = R"({"ok":true})";
      if (path == "/401") status = "401 Unauthorized", body = R"({"message":"invalid token"})";
      if (path == "/204") status = "204 No Content", body = "";
      if (path == "/html") type = "text/html", body = "<html><body>hi</body></html>";
      // One byte more than 10 MiB. The test expects the relay to report this answer with its
      // status but an empty body.
      if (path == "/big") body = std::string(10 * 1024 * 1024 + 1, 'x');
      // A lone 0xE9 byte is not valid UTF-8, and the relay is expected to put U+FFFD in its place.
      if (path == "/latin1") type = "text/plain", body = "caf\xe9";
      std::string location;
      // Redirects to itself, so a client that follows it runs into its redirect limit and never
      // reaches an answer.
      if (path == "/loop") status = "302 Found", location = "/loop", body = "";
      if (path == "/to-ok") status = "302 Found", location = "/html", body = "";
      if (path == "/to-ok-303") status = "303 See Other", location = "/html", body = "";
      if (path == "/to-ok-307") status = "307 Temporary Redirect", location = "/html", body = "";
      if (path == "/away") {
        // The test thread changes `away_` between requests, so it is read under the same mutex.
        // The body "moved" makes a redirect that was handed back recognisable.
        std::lock_guard lock(mutex_);
        status = "302 Found", location = away_, body = "moved";
      }
      // The extra header rides on the end of the content type: the line break in the middle starts
      // a new header line once `head` is put together.
      if (!location.empty()) type += "\r\nLocation: " + location;
      std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      std::string out = head + body;
      std::size_t sent = 0;
      // One send may take just part of the data, which matters for the 10 MiB body. MSG_NOSIGNAL
      // turns a client that has already hung up into an error return; without it SIGPIPE would end
      // the test process.
      while (sent < out.size()) {
        auto n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  // Guards `last_` and `away_`, which both the server thread and the test thread use. The stop
  // flag and the counter are atomics and need no lock.
  std::mutex mutex_;
  std::string last_;
  std::string away_;
  std::thread thread_;
};

// The relay with the given origins allowed, answering as the command does.
vlq::CommandReply relay(const json& args, const std::vector<std::string>& origins) {
  vlq::overlay::TwitchHttpRequest request;
  request.method = args.value("method", "");
  request.url = args.value("url", "");
  // Absent headers leave the map empty here, whereas the command rejects a call without them.
  if (args.contains("headers")) request.headers = args["headers"].get<std::map<std::string, std::string>>();
  // A null body or form counts as absent, so rows may pass null for either.
  if (args.contains("body") && args["body"].is_string()) request.body = args["body"].get<std::string>();
  if (args.contains("form") && args["form"].is_object())
    request.form = args["form"].get<std::map<std::string, std::string>>();
  auto result = vlq::overlay::twitch_http_request(request, origins);
  // The result holds either an error text or an answer. An HTTP error status such as 401 is an
  // answer, so it comes back with ok set to true.
  if (auto* error = std::get_if<std::string>(&result)) return {false, *error};
  auto& answer = std::get<vlq::overlay::TwitchHttpAnswer>(result);
  return {true, json{{"status", answer.status}, {"body", answer.body}, {"json", answer.json_body}}};
}

TEST(TwitchHttp, RelaysRequestsAndAnswers) {
  TinyServer server;
  // The server's origin is second in the list, so these calls also show that a match need not be
  // the first entry.
  auto call = [&](json args) { return relay(args, {"https://id.example.test", server.origin()}); };

  // The method is given in lower case and must reach the server as PATCH. No content type is
  // given, so the application/json found below was added for the body.
  auto r = call({{"method", "patch"}, {"url", server.url("/x")}, {"headers", {{"Client-Id", "abc"}}},
                 {"body", R"({"title":"t"})"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, json::parse(R"({"status":200,"body":"{\"ok\":true}","json":{"ok":true}})"));
  auto req = server.last_request();
  // rfind with position 0 can match at the very start alone, so this tests that the request begins
  // with this line.
  EXPECT_EQ(req.rfind("PATCH /x HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Client-Id: abc\r\n"), std::string::npos);
  EXPECT_NE(req.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\n\r\n{\"title\":\"t\"}"), std::string::npos);

  // A form wins over a body; the given Content-Type is kept for a form.
  r = call({{"method", "Post"}, {"url", server.url("/token")}, {"headers", json::object()},
            {"body", "ignored"}, {"form", {{"grant_type", "refresh token"}, {"a&b", "="}}}});
  ASSERT_TRUE(r.ok) << r.value;
  req = server.last_request();
  EXPECT_EQ(req.rfind("POST /token HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  // The pairs come out in key order because the form is a std::map, with "a&b" ahead of
  // "grant_type". The & becomes %26, the = becomes %3D and the space %20, not a plus sign.
  EXPECT_NE(req.find("\r\n\r\na%26b=%3D&grant_type=refresh%20token"), std::string::npos) << req;
  EXPECT_EQ(req.find("ignored"), std::string::npos);

  // `body` holds the text as received and `json` its parsed form, or null when the text is not
  // JSON, as for the HTML page and the empty 204.
  struct Answer {
    const char* path;
    const char* expected;
  } answers[] = {
      {"/401", R"({"status":401,"body":"{\"message\":\"invalid token\"}","json":{"message":"invalid token"}})"},
      {"/204", R"({"status":204,"body":"","json":null})"},
      {"/html", R"({"status":200,"body":"<html><body>hi</body></html>","json":null})"},
      {"/big", R"({"status":200,"body":"","json":null})"},
      {"/latin1", R"({"status":200,"body":"caf\ufffd","json":null})"},
  };
  for (const auto& a : answers) {
    r = call({{"method", "GET"}, {"url", server.url(a.path)}, {"headers", json::object()}, {"body", nullptr},
              {"form", nullptr}});
    ASSERT_TRUE(r.ok) << a.path << r.value;
    EXPECT_EQ(r.value, json::parse(a.expected)) << a.path;
  }

  // Within the origin, a 307 repeats the request with its form; a 303 asks with GET.
  r = call({{"method", "POST"}, {"url", server.url("/to-ok-307")}, {"headers", json::object()},
            {"form", {{"device_code", "d"}}}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["status"], 200);
  req = server.last_request();
  EXPECT_EQ(req.rfind("POST /html HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\n\r\ndevice_code=d"), std::string::npos) << req;
  r = call({{"method", "POST"}, {"url", server.url("/to-ok-303")}, {"headers", json::object()},
            {"form", {{"device_code", "d"}}}});
  ASSERT_TRUE(r.ok) << r.value;
  req = server.last_request();
  EXPECT_EQ(req.rfind("GET /html HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_EQ(req.find("device_code"), std::string::npos) << req;
}

// Only the configured Twitch origins are ever asked: anything else is refused before a byte goes
// out, and a redirect off the origin (or to another scheme) is handed back, not followed.
TEST(TwitchHttp, OnlyTheTwitchOriginsAreAsked) {
  // Two servers on the same host with different ports, so an answer or a count at `other` would
  // reveal that the port had been ignored.
  TinyServer server, other;
  // Keeps the colon, as in ":40123", so it can be appended to a host name directly.
  const std::string port = server.origin().substr(server.origin().rfind(':'));
  // Each origin list nearly fits its URL, so a looser comparison would let the row through. In the
  // "@example.test" row the URL starts with the allowed origin as text, but everything before the
  // @ is user information and the host is example.test. In two rows the URL's own origin is listed
  // and still refused, because plain http is accepted for loopback addresses alone.
  struct Case {
    std::string url;
    std::vector<std::string> origins;
  } refused[] = {
      {"http://localhost" + port + "/x", {server.origin()}},                              // another host
      {other.url("/x"), {server.origin()}},                                               // another port
      {server.url("/x"), {"https://127.0.0.1" + port}},                                   // http for https
      {"http://example.test/x", {"http://example.test"}},                                 // http off loopback
      {"http://127.example.test/x", {"http://127.example.test"}},                         // not a loopback address
      {server.origin() + "@example.test/x", {server.origin()}},                           // user info trick
      {"file:///etc/passwd", {server.origin()}},
      {"not a url", {server.origin()}},
  };
  for (const auto& c : refused) {
    auto r = relay({{"method", "POST"}, {"url", c.url}, {"headers", json::object()}, {"form", {{"refresh_token", "r"}}}},
                   c.origins);
    EXPECT_FALSE(r.ok) << c.url;
    EXPECT_EQ(r.value, "URL not allowed") << c.url;
  }
  // The counts are what prove that the refusal came before any connection; the error text alone
  // could not.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_EQ(other.requests(), 0);

  // The command itself allows only the build's origins, never the test server's port.
  Fixture f;
  auto r = f.call("twitch_http", {{"method", "GET"}, {"url", server.url("/x")}, {"headers", json::object()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "URL not allowed");
  EXPECT_EQ(server.requests(), 0);

  // Redirects to another origin, or to https on the same host and port, are the answer.
  for (const std::string& away : {other.url("/x"), "https://127.0.0.1" + port + "/x"}) {
    server.redirect_away_to(away);
    // The server lives through both rounds, so the check is on the increase and not on the total.
    const int before = server.requests();
    // All the origins involved are allowed here, including the redirect targets. What stops the
    // redirect is therefore the change of origin and not a missing list entry.
    r = relay({{"method", "POST"}, {"url", server.url("/away")}, {"headers", json::object()}, {"form", {{"a", "b"}}}},
              {server.origin(), other.origin(), "https://127.0.0.1" + port});
    ASSERT_TRUE(r.ok) << away << " " << r.value;
    EXPECT_EQ(r.value, json::parse(R"({"status":302,"body":"moved","json":null})")) << away;
    EXPECT_EQ(server.requests(), before + 1) << away;
  }
  EXPECT_EQ(other.requests(), 0);
}

// These URLs point at the test server, which the command does not allow, yet the errors are about
// the method or an argument. That fixes the order of the checks: arguments first, then the method,
// then the URL.
TEST(TwitchHttp, RefusalsSendNothing) {
  TinyServer server;
  Fixture f;
  struct Case {
    // The nested braces become a JSON object because each inner pair starts with a string.
    json args;
    const char* error;
  } cases[] = {
      {{{"method", "delete"}, {"url", server.url("/")}, {"headers", json::object()}}, "unsupported method DELETE"},
      {{{"method", "HEAD"}, {"url", server.url("/")}, {"headers", json::object()}}, "unsupported method HEAD"},
      {{{"method", ""}, {"url", server.url("/")}, {"headers", json::object()}}, "unsupported method "},
      {{{"method", "GET"}, {"url", server.url("/")}},
       "invalid args `headers` for command `twitch_http`: command twitch_http missing required key headers"},
      {{{"method", "GET"}, {"url", server.url("/")}, {"headers", {{"X", 1}}}},
       "invalid args `headers` for command `twitch_http`: invalid type: integer `1`, expected a string"},
      {{{"method", "GET"}, {"url", server.url("/")}, {"headers", json::object()}, {"body", 5}},
       "invalid args `body` for command `twitch_http`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = f.call("twitch_http", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.value, c.error) << c.args;
  }
  // Sent through the helper with the server's origin allowed, so the header is the one thing left
  // to object to. A line break in the value would otherwise begin a second header in the request.
  EXPECT_EQ(relay({{"method", "GET"}, {"url", server.url("/")}, {"headers", {{"X", "a\r\nInjected: 1"}}}},
                  {server.origin()})
                .value,
            "invalid header X");
  EXPECT_EQ(server.requests(), 0);

  // A request that gets no answer fails with the client's text; so does one that fails after
  // redirects (never the redirect taken for the answer).
  const std::vector<std::string> origins = {server.origin(), "http://127.0.0.1:1"};
  for (const std::string& target : {std::string("http://127.0.0.1:1/"), server.url("/loop")}) {
    auto r = relay({{"method", "GET"}, {"url", target}, {"headers", json::object()}}, origins);
    ASSERT_FALSE(r.ok) << target << " " << r.value;
    // The client's wording for a failed connection is left open; it just must not be empty. The
    // redirect limit has a fixed text, checked next.
    EXPECT_FALSE(r.value.get<std::string>().empty());
  }
  EXPECT_EQ(relay({{"method", "GET"}, {"url", server.url("/loop")}, {"headers", json::object()}}, origins).value,
            "Maximum (5) redirects followed");
  // A redirect within the origin that ends in an answer gives that answer.
  auto followed = relay({{"method", "GET"}, {"url", server.url("/to-ok")}, {"headers", json::object()}}, origins);
  ASSERT_TRUE(followed.ok) << followed.value;
  EXPECT_EQ(followed.value["status"], 200);
  EXPECT_EQ(followed.value["body"], "<html><body>hi</body></html>");
}

}  // namespace
