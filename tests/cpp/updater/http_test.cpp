// The update check and the download against loopback servers (http and TLS) started by the test.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include "bridge/app.h"
#include "bridge/page_channel.h"
#include "updater/check.h"
#include "updater/commands.h"
#include "updater/download.h"
#include "updater_test_util.h"

namespace vlq::updater {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using test::read_file;
using test::write_file;

// The test server (update_server.py) with its own CA and a certificate for 127.0.0.1.
class Servers {
 public:
  // Makes the certificates, starts the server and returns once both ports are known, so a
  // constructed object is ready for requests. Any step that fails throws.
  Servers() {
    const std::string d = dir.path();
    // With -nodes the private keys are written without a passphrase, so openssl does not stop to
    // ask for one.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The client connects to a literal IP address, so the certificate must list it as an IP entry
    // among its alternative names.
    write_file(dir / "ext", "subjectAltName=IP:127.0.0.1\n");
    // Three steps in a fixed order: a self-signed CA, then a key and signing request for the
    // server, then the server certificate signed by that CA. The && stops at the first failure.
    if (!test::run("cd '" + d + "' && openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=vlq-test-ca &&"
                   " openssl req " + ec + " -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 &&"
                   " openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext"))
      throw std::runtime_error("openssl could not make the test certificates");
    // Standard output and standard error both go to the ports file, so it holds either the PORTS
    // line or the reason why the server did not start.
    const std::string command = std::string(VLQ_PYTHON) + " '" + std::string(VLQ_UPDATER_TEST_DIR) +
                                "/update_server.py' '" + root() + "' '" + d + "/srv.pem' '" + d + "/srv.key' > '" + d +
                                "/ports' 2>&1";
    std::filesystem::create_directory(root());
    pipe_ = popen(command.c_str(), "w");  // the server ends when its standard input closes
    if (!pipe_) throw std::runtime_error("cannot start the test server");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls the file every 50 ms until both numbers can be read. An empty or incomplete line gives
    // fewer than two matches and is simply tried again.
    for (;;) {
      const std::string text = read_file(dir / "ports");
      if (std::sscanf(text.c_str(), "PORTS %d %d", &http_port, &https_port) == 2) break;
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test server did not start: " + text);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // pclose closes the server's standard input, which ends it, and then waits for the process. This
  // body runs before dir is destroyed, so the server is gone before its files are.
  ~Servers() {
    if (pipe_) pclose(pipe_);
  }
  std::string root() const { return dir / "root"; }
  std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port) + path; }
  std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https_port) + path; }
  std::string ca_file() const { return dir / "ca.pem"; }
  void put(const std::string& name, const std::string& bytes) const { write_file(root() + "/" + name, bytes); }
  // The requests the server saw, as JSON.
  json requests() const {
    // Asks the server for its log over the project's own http_get. Plain http has to be allowed
    // for loopback here, and the body may grow to 16 MiB (1 << 24 bytes).
    std::string body;
    ClientSettings s;
    s.allow_loopback_http = true;
    s.max_body_bytes = 1 << 24;
    http_get(http("/_requests"), {}, s, [](const ResponseHead&) { return true; },
             [&](std::string_view chunk) { body.append(chunk); });
    return json::parse(body);
  }
  // The loop does not stop at a match, so the latest request whose path starts with the text wins.
  // The result is JSON null if there was none.
  json headers_of(const std::string& path_start) const {
    json found = nullptr;
    for (const auto& r : requests())
      if (r["path"].get<std::string>().starts_with(path_start)) found = r["headers"];
    return found;
  }

  test::TempDir dir;
  int http_port = 0;
  int https_port = 0;

 private:
  FILE* pipe_ = nullptr;
};

class UpdaterHttp : public ::testing::Test {
 protected:
  // Runs once per suite, not per test. UpdaterDownload inherits it and so gets a server of its
  // own.
  static void SetUpTestSuite() {
    // Writing to a connection the other side has closed would otherwise end the whole test
    // process; ignored, it becomes an ordinary write error.
    signal(SIGPIPE, SIG_IGN);
    servers = new Servers();
  }
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }

  // Plain http is allowed by default because most cases use the http port.
  static UpdaterState state(std::vector<std::string> endpoints, bool insecure = true) {
    UpdaterState s;
    s.config.endpoints = std::move(endpoints);
    s.config.dangerous_insecure_transport_protocol = insecure;
    s.config.pubkey = "";
    return s;
  }
  // The default 1.1.0 is the installed version the manifests are measured against: 1.2.0 is newer,
  // 1.1.0 the same, 1.0.9 older. A version that does not parse makes std::get throw.
  static AppFacts facts(const char* version = "1.1.0") {
    AppFacts f;
    f.app_name = "Velquist Vuzaroz";
    f.current_version = std::get<SemVer>(parse_semver(version));
    f.args = {"/opt/vlq-library/vlq-library", "--minimized"};
    f.exe_path = "/opt/vlq-library/vlq-library";
    return f;
  }
  // The limits are cut to a few seconds so that the stall and slow server tests end quickly, and
  // the test CA is added so that the TLS port is accepted.
  TransportOptions transport() const {
    TransportOptions t;
    t.ca_file = servers->ca_file();
    t.no_data_limit = std::chrono::seconds(2);
    t.connect_limit = std::chrono::seconds(10);
    t.manifest_deadline = std::chrono::seconds(3);
    t.package_rate_window = std::chrono::seconds(2);
    return t;
  }
  // The check's answer as text: "null", the offered version, or "error: <text>".
  std::string check(const UpdaterState& s, const CheckOptions& options = {}, const AppFacts& f = facts()) {
    // The answer is stored in last only when an update is offered. After "null" or an error, last
    // still holds the previous offer.
    auto r = run_check(s, f, options, resources, transport());
    if (!r) return "error: " + updater_error_text(r.error());
    if (r.value().is_null()) return "null";
    last = r.value();
    return last["version"].get<std::string>();
  }
  // The smallest manifest that offers something: one package, for linux-x86_64. Its URL is not
  // fetched by a check, so it need not exist.
  static std::string manifest(const std::string& version, const std::string& url = "https://u.example/pkg") {
    return json{{"version", version}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "s"}}}}}}.dump();
  }

  static inline Servers* servers = nullptr;
  // Each test runs in a new fixture object, so it starts with an empty table.
  ResourceTable resources;
  json last;
};

TEST_F(UpdaterHttp, CheckSequences) {
  servers->put("m120.json", manifest("1.2.0"));
  servers->put("m110.json", manifest("1.1.0"));
  servers->put("notjson.txt", "this is not JSON");
  servers->put("empty.txt", "");
  servers->put("null.json", "null");
  servers->put("other.json", R"({"hello": "world"})");
  // The tests count on nothing listening on port 1, so that the connection is refused at once.
  const std::string down = "http://127.0.0.1:1/latest.json";
  // The rows fix when the next endpoint is tried. An unreachable server, an error status or a JSON
  // null goes on; a 204 ends the check with "null"; a body that cannot be decoded ends it with an
  // error. If no endpoint answers, a remembered error is reported: "missing field `version`"
  // survives the later 404, while status failures alone give the general text.
  const struct {
    const char* name;
    std::vector<std::string> endpoints;
    std::string result;
  } cases[] = {
      {"unreachable, then 204", {down, servers->http("/status/204")}, "null"},
      {"500, then a valid manifest", {servers->http("/status/500"), servers->http("/file/m120.json")}, "1.2.0"},
      {"500, then unreachable", {servers->http("/status/500"), down}, "error: error sending request for url (" + down + ")"},
      {"not JSON stops", {servers->http("/file/notjson.txt"), servers->http("/file/m120.json")}, "error: error decoding response body"},
      {"an empty body stops", {servers->http("/file/empty.txt"), servers->http("/file/m120.json")}, "error: error decoding response body"},
      {"JSON null goes on", {servers->http("/file/null.json"), servers->http("/file/m120.json")}, "1.2.0"},
      {"not a manifest, then 404", {servers->http("/file/other.json"), servers->http("/status/404")}, "error: missing field `version`"},
      {"all 404", {servers->http("/status/404"), servers->http("/status/404")}, "error: Could not fetch a valid release JSON from the remote"},
      {"same version", {servers->http("/file/m110.json")}, "null"},
      {"a body over 1 MiB", {servers->http("/big")}, "error: error decoding response body"},
      // Cut off mid-body, like a package that stops coming: named by its URL (a service that could
      // not be reached), not as a body that is not JSON.
      {"a body cut off", {servers->http("/length/9999/m120.json"), servers->http("/file/m120.json")},
       "error: error decoding response body for url (" + servers->http("/length/9999/m120.json") + ")"},
      {"over TLS", {servers->https("/file/m120.json")}, "1.2.0"},
      {"no endpoints", {}, "error: Updater does not have any endpoints set."},
  };
  for (const auto& c : cases) EXPECT_EQ(check(state(c.endpoints)), c.result) << c.name;
}

TEST_F(UpdaterHttp, CheckAnswersMetadataAndKeepsTheUpdate) {
  // The leading v and the trailing zeros of the fraction are there to be normalised: "v1.2.0" is
  // offered as "1.2.0" and ".500" comes back as ".5".
  servers->put("full.json", json{{"version", "v1.2.0"},
                                 {"notes", "Fixes"},
                                 {"pub_date", "2024-05-01T12:00:00.500+02:00"},
                                 {"platforms", {{"linux-x86_64", {{"url", "https://u.example/p.zip"}, {"signature", "sig"}}}}}}
                                .dump());
  const auto s = state({servers->http("/file/full.json")});
  ASSERT_EQ(check(s), "1.2.0");
  EXPECT_EQ(last["currentVersion"], "1.1.0");
  EXPECT_EQ(last["date"], "2024-05-01T12:00:00.5+02:00");
  EXPECT_EQ(last["body"], "Fixes");
  EXPECT_EQ(last["rawJson"]["notes"], "Fixes");
  // The rid is the page's handle on the update kept in the table; the download command takes it
  // later.
  const auto first_rid = last["rid"].get<std::uint32_t>();
  auto update = resources.get<Update>(first_rid);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->download_url, "https://u.example/p.zip");
  EXPECT_EQ(update->signature, "sig");
  EXPECT_EQ(update->target, "linux");
  // The directory of the exe_path given in facts(), without the file name.
  EXPECT_EQ(update->extract_path, "/opt/vlq-library");
  // A second check adds another entry under a new rid. The first must stay usable, since the page
  // may still hold it.
  ASSERT_EQ(check(s), "1.2.0");
  EXPECT_NE(last["rid"].get<std::uint32_t>(), first_rid);
  EXPECT_TRUE(resources.get<Update>(first_rid));

  // Not newer, and no package for this installation: the lookup's error, not null.
  servers->put("nolinux.json", json{{"version", "1.1.0"}, {"platforms", json::object()}}.dump());
  EXPECT_EQ(check(state({servers->http("/file/nolinux.json")})),
            "error: None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  // Downgrades when asked.
  servers->put("m109.json", manifest("1.0.9"));
  // 1.0.9 is below the installed 1.1.0, so it is offered with this option and answered with "null"
  // without it.
  CheckOptions downgrade;
  downgrade.allow_downgrades = true;
  EXPECT_EQ(check(state({servers->http("/file/m109.json")}), downgrade), "1.0.9");
  EXPECT_EQ(check(state({servers->http("/file/m109.json")})), "null");
}

TEST_F(UpdaterHttp, CheckFillsPlaceholdersAndSendsHeaders) {
  // Placeholders are filled in both spellings, plain braces and percent-encoded ones, in the path
  // as well as in the query.
  const auto s = state({servers->http("/status/204/{{current_version}}/%7B%7Btarget%7D%7D?t={{target}}&a={{arch}}&b={{bundle_type}}")});
  EXPECT_EQ(check(s, {}, facts("1.2.0+7")), "null");
  // The plus sign of 1.2.0+7 arrives as %2B, so the value is encoded when it is put in. With no
  // bundle type known, "unknown" is sent.
  EXPECT_EQ(servers->requests().back()["path"], "/status/204/1.2.0%2B7/linux?t=linux&a=x86_64&b=unknown");
  CheckOptions beta;
  // The caller's target replaces the system name in both places, while arch is unaffected.
  beta.target = "beta";
  EXPECT_EQ(check(s, beta), "null");
  EXPECT_EQ(servers->requests().back()["path"], "/status/204/1.1.0/beta?t=beta&a=x86_64&b=unknown");

  // Collects all values of a header, so a comparison with a one-element list also proves that it
  // was not sent twice. Names are looked up in lower case.
  auto header = [](const json& headers, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& h : headers)
      if (h[0] == name) values.push_back(h[1]);
    return values;
  };
  const auto plain = state({servers->http("/status/204/plain")});
  EXPECT_EQ(check(plain), "null");
  EXPECT_EQ(header(servers->headers_of("/status/204/plain"), "accept"), std::vector<std::string>{"application/json"});

  CheckOptions options;
  // The caller's Accept replaces the default instead of joining it. The two spellings of the
  // channel header count as one name, and the later value, "beta", wins.
  options.headers = {{"Accept", "text/x-manifest"}, {"X-Update-Channel", "alpha"}, {"x-update-channel", "beta"}};
  const auto given = state({servers->http("/status/204/given")});
  EXPECT_EQ(check(given, options), "null");
  const auto sent = servers->headers_of("/status/204/given");
  EXPECT_EQ(header(sent, "accept"), std::vector<std::string>{"text/x-manifest"});
  EXPECT_EQ(header(sent, "x-update-channel"), std::vector<std::string>{"beta"});

  // Bad names, values and proxies must fail before anything is sent, which the unchanged count at
  // the end shows. The count can only match because fetching the log is not itself logged.
  const auto before = servers->requests().size();
  CheckOptions bad;
  bad.headers = {{"bad name", "x"}};
  EXPECT_EQ(check(given, bad), "error: invalid HTTP header name");
  bad.headers = {{"x-ok", "line\nbreak"}};
  EXPECT_EQ(check(given, bad), "error: failed to parse header value");
  CheckOptions proxy;
  proxy.proxy = "not a url";
  EXPECT_EQ(check(given, proxy), "error: relative URL without a base");
  EXPECT_EQ(servers->requests().size(), before);
}

// A server that keeps sending, only too slowly, is given up: the manifest after its deadline in
// all, the package below the least rate. Both name the URL, which the page shows as a service that
// could not be reached.
TEST_F(UpdaterHttp, SlowServersAreGivenUp) {
  // JSON allows trailing spaces, so the padding makes the answer longer, and thus slower to send,
  // without changing the manifest.
  servers->put("m-slow.json", manifest("1.2.0") + std::string(200, ' '));
  const std::string url = servers->http("/drip/10/m-slow.json");  // about 30 s for the whole answer
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check(state({url})), "error: error decoding response body for url (" + url + ")");
  auto took = std::chrono::steady_clock::now() - started;
  // The lower bound sits just under the 3 s deadline. It shows that the 2 s no-data limit did not
  // end the call, since bytes kept arriving; the upper bound is well below the 30 s of a full
  // answer.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(15));

  // The call's own shorter limit still counts.
  CheckOptions quick;
  quick.timeout = std::chrono::milliseconds(800);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(check(state({url}), quick), "error: error decoding response body for url (" + url + ")");
  // Ending before 2.9 s means that the 800 ms limit acted and not the general deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
}

TEST_F(UpdaterHttp, UntrustedCertificateIsRefused) {
  const std::string url = servers->https("/file/m120.json");
  servers->put("m120.json", manifest("1.2.0"));
  // Default transport options leave out the test CA, so the server's certificate has no known
  // issuer. Allowing plain http in state() does not relax this check, and the error reads like
  // that of an unreachable server.
  auto r = run_check(state({url}), facts(), {}, resources, TransportOptions{});
  ASSERT_FALSE(r);
  EXPECT_EQ(updater_error_text(r.error()), "error sending request for url (" + url + ")");
}

// --- download --------------------------------------------------------------------------------

class UpdaterDownload : public UpdaterHttp {
 protected:
  void SetUp() override {
    signer = std::make_unique<test::Signer>(keys);
  }
  // The signature covers the bytes passed in, not what the URL serves, so a test can make the two
  // differ. The header stands for one kept from the check.
  Update update_for(const std::string& url, const std::string& bytes, bool insecure = true) {
    Update u;
    u.config.dangerous_insecure_transport_protocol = insecure;
    u.config.pubkey = signer->pubkey();
    u.download_url = url;
    u.signature = signer->sign(bytes);
    u.headers = {{"x-update-channel", "beta"}};
    return u;
  }
  // Events as compact texts, then "ok" or the error.
  std::vector<std::string> download(const Update& u, const DownloadOptions& options = {}) {
    // An event list of one entry therefore means that the call failed before even Started was
    // sent.
    std::vector<std::string> out;
    auto r = download_update(u, options, [&](const json& e) { out.push_back(e.dump()); }, transport());
    out.push_back(r ? "ok " + std::to_string(r.value().size()) : updater_error_text(r.error()));
    return out;
  }
  // Declared before signer, so the key directory outlives the object made from it.
  test::TempDir keys;
  std::unique_ptr<test::Signer> signer;
};

TEST_F(UpdaterDownload, EventsAndContentLength) {
  const std::string p123(123, 'x'), p12 = "#!/bin/sh\n:\n";
  servers->put("p123", p123);
  servers->put("p12", p12);
  const std::string started_null = R"({"data":{"contentLength":null},"event":"Started"})";
  const std::string finished = R"({"event":"Finished"})";
  auto events = download(update_for(servers->http("/nolength/p123"), p123));
  // The least possible is Started, one chunk, Finished and the result text.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), started_null);
  EXPECT_EQ(events[events.size() - 2], finished);
  EXPECT_EQ(events.back(), "ok 123");
  std::size_t sum = 0;
  // Skips Started at the front and the last two entries, Finished and the result. With four
  // entries just index 1 is read; writing i + 2 on the left avoids an unsigned subtraction.
  for (std::size_t i = 1; i + 2 < events.size(); ++i) sum += json::parse(events[i])["data"]["chunkLength"].get<std::size_t>();
  EXPECT_EQ(sum, 123u);

  // %2B is an encoded plus sign, so the server declares a length of "+123", which is read as 123.
  events = download(update_for(servers->http("/length/%2B123/p123"), p123));
  EXPECT_EQ(events.front(), R"({"data":{"contentLength":123},"event":"Started"})");
  EXPECT_EQ(events.back(), "ok 123");
  // A length that is not a number is reported as null, and the package still arrives whole.
  events = download(update_for(servers->http("/length/12a/p12"), p12));
  EXPECT_EQ(events.front(), started_null);
  EXPECT_EQ(events.back(), "ok 12");
  events = download(update_for(servers->https("/file/p12"), p12, false));
  EXPECT_EQ(events.front(), R"({"data":{"contentLength":12},"event":"Started"})");
  EXPECT_EQ(events.back(), "ok 12");

  for (const auto& v : {"12a", "-5", "+", "1 2"}) EXPECT_FALSE(content_length_value(v)) << v;
  EXPECT_EQ(content_length_value("+123"), 123u);
  // The number is above the largest 64-bit value, so it gives no length instead of a wrapped one.
  EXPECT_FALSE(content_length_value("99999999999999999999"));
}

TEST_F(UpdaterDownload, StatusSignatureAndTamper) {
  const std::string package = "#!/bin/sh\necho new\n";
  servers->put("pkg", package);
  // An error status ends the download with no events at all.
  EXPECT_EQ(download(update_for(servers->http("/status/404"), package)),
            std::vector<std::string>{"`Download request failed with status: 404 Not Found`"});
  // 599 has no standard reason phrase, so a fixed text takes its place.
  EXPECT_EQ(download(update_for(servers->http("/status/599"), package)),
            std::vector<std::string>{"`Download request failed with status: 599 <unknown status code>`"});
  // Finished comes before the signature is checked. It tells that the bytes have arrived, not that
  // the package was accepted.
  auto events = download(update_for(servers->http("/file/pkg"), package + "tampered"));
  EXPECT_EQ(events[events.size() - 2], R"({"event":"Finished"})");
  EXPECT_EQ(events.back(), "The signature verification failed");
}

TEST_F(UpdaterDownload, HeadersReplacedOrEmptied) {
  const std::string package = "#!/bin/sh\n";
  servers->put("pkg-h", package);
  auto header = [](const json& headers, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& h : headers)
      if (h[0] == name) values.push_back(h[1]);
    return values;
  };
  // The server serves the same file for each query; the query just marks the request so that
  // headers_of can find it in the log.
  download(update_for(servers->http("/file/pkg-h?kept"), package));
  auto sent = servers->headers_of("/file/pkg-h?kept");
  EXPECT_EQ(header(sent, "x-update-channel"), std::vector<std::string>{"beta"});
  EXPECT_EQ(header(sent, "accept"), std::vector<std::string>{"application/octet-stream"});

  DownloadOptions empty;
  // An empty list that is present differs from no list: it drops the headers kept in the update.
  // The default Accept is still sent.
  empty.headers.emplace();
  download(update_for(servers->http("/file/pkg-h?empty"), package), empty);
  sent = servers->headers_of("/file/pkg-h?empty");
  EXPECT_TRUE(header(sent, "x-update-channel").empty());
  EXPECT_EQ(header(sent, "accept"), std::vector<std::string>{"application/octet-stream"});

  DownloadOptions given;
  // Accept is replaced whatever its case. Unlike in a check, a repeated name is sent twice here.
  given.headers = Pairs{{"ACCEPT", "application/x-pkg"}, {"x-twice", "1"}, {"x-twice", "2"}};
  download(update_for(servers->http("/file/pkg-h?given"), package), given);
  sent = servers->headers_of("/file/pkg-h?given");
  EXPECT_EQ(header(sent, "accept"), std::vector<std::string>{"application/x-pkg"});
  EXPECT_EQ(header(sent, "x-twice").size(), 2u);

  DownloadOptions bad;
  bad.headers = Pairs{{"x-ok", "a\nb"}};
  EXPECT_EQ(download(update_for(servers->http("/file/pkg-h"), package), bad),
            std::vector<std::string>{"failed to parse header value"});
}

TEST_F(UpdaterDownload, Refusals) {
  const std::string package = "#!/bin/sh\n";
  servers->put("pkg-r", package);
  servers->put("half", std::string(64 * 1024, 'h'));
  const std::string plain = servers->http("/file/pkg-r");
  // Over https only: an http package, and a redirect from https to http.
  EXPECT_EQ(download(update_for(plain, package, false)), std::vector<std::string>{"error sending request for url (" + plain + ")"});
  const std::string redirect = servers->https("/redirect?to=" + plain);
  // The error names the http address the redirect led to, not the https address that was asked
  // for.
  EXPECT_EQ(download(update_for(redirect, package, false)),
            std::vector<std::string>{"error following redirect for url (" + plain + ")"});
  // A redirect that stays on https is followed.
  const std::string secure_redirect = servers->https("/redirect?to=" + servers->https("/file/pkg-r"));
  // The package is "#!/bin/sh" and a line feed, 10 bytes.
  EXPECT_EQ(download(update_for(secure_redirect, package, false)).back(), "ok 10");
  // A declared length over the cap is refused before the body is read.
  EXPECT_EQ(download(update_for(servers->http("/huge"), package)),
            std::vector<std::string>{"request or response body error for url (" + servers->http("/huge") + ")"});
  // A body that stops arriving ends after the no-data limit.
  const auto started = std::chrono::steady_clock::now();
  // The full length of 64 * 1024 = 65536 is declared, so Started is sent normally and the failure
  // shows only in the last entry.
  auto events = download(update_for(servers->http("/stall-body/half"), package));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(events.front(), R"({"data":{"contentLength":65536},"event":"Started"})");
  EXPECT_EQ(events.back(), "request or response body error for url (" + servers->http("/stall-body/half") + ")");

  // A package that keeps coming below the least rate (4 KiB/s here over 2 s) ends too.
  servers->put("slow", std::string(4000, 's'));
  const std::string slow = servers->http("/drip/200/slow");  // 20 s for the whole package
  const auto slow_started = std::chrono::steady_clock::now();
  events = download(update_for(slow, package));
  // The bound lies below the 20 s a full transfer takes, so passing it shows that the download was
  // cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - slow_started, std::chrono::seconds(12));
  EXPECT_EQ(events.front(), R"({"data":{"contentLength":4000},"event":"Started"})");
  EXPECT_EQ(events.back(), "request or response body error for url (" + slow + ")");
}

// The page commands under stress: many checks and downloads at once, each ended by its own small
// time-out, some downloads cancelled by closing their update while they start. Every call settles
// exactly once and every download channel ends exactly once, with nothing sent after its end.
// Runs under AddressSanitizer in the checked build.
TEST_F(UpdaterHttp, CommandsSettleOnceUnderTimeOutsAndCancels) {
  // Kept past the test: the commands' threads may still be unwinding when it ends.
  static App app(nullptr, nullptr);
  static ResourceTable table;
  static const ProcessInfo process{{"/opt/vlq-library/vlq-library"}, "/opt/vlq-library/vlq-library", ""};
  // Guards both maps below, as deliveries can come from several command threads at once.
  static std::mutex mutex;
  static std::map<std::uint32_t, int> ends;          // channel -> end deliveries
  static std::map<std::uint32_t, int> after_end;     // channel -> messages after its end
  // A message counts as late if its channel has already ended. A second end is not counted here
  // but raises ends to 2, which fails the check for exactly one.
  app.events().set_page_sink([](const std::string& event, const std::string& payload) {
    if (event != kChannelEvent) return;
    const auto delivery = json::parse(payload);
    const auto id = delivery["id"].get<std::uint32_t>();
    std::lock_guard lock(mutex);
    if (delivery.contains("end")) ++ends[id];
    else if (ends[id] > 0) ++after_end[id];
  });
  PluginHost host;
  host.app = &app;
  host.resources = &table;
  host.process = &process;
  host.exit_cleanup = [] {};
  // Static like the table, because command threads may still be reading it after the test body
  // returns.
  static const UpdaterState checks = state({servers->http("/stall-head")});

  servers->put("stress", std::string(64 * 1024, 's'));
  // Each download gets an update of its own, so closing one does not disturb another. No signature
  // is set, since the server stalls the body and the download never gets as far as checking one.
  auto stalled_update = [] {
    auto u = std::make_shared<Update>();
    u->config.dangerous_insecure_transport_protocol = true;
    u->download_url = servers->http("/stall-body/stress");
    return table.add(u);
  };

  constexpr int kCalls = 60;
  static std::atomic<int> settled_calls{0};
  static std::array<std::atomic<int>, kCalls> settled{};
  std::vector<std::uint32_t> channels;
  // Even calls are checks and odd ones downloads, 30 of each.
  for (int i = 0; i < kCalls; ++i) {
    json args = json::object();
    std::string command;
    if (i % 2 == 0) {
      command = "check";
      // Spreads the time-outs from 20 ms up to at most 219 ms: call 0 gets 20, call 2 gets 34,
      // call 30 gets 20 + 210 % 200 = 30.
      args["timeout"] = static_cast<unsigned>(20 + (i * 7) % 200);
    } else {
      command = "download";
      const auto rid = stalled_update();
      // Call 1 gets channel 1001, call 3 gets 1003 and so on, so no two downloads share a channel.
      const auto channel = 1000u + static_cast<std::uint32_t>(i);
      channels.push_back(channel);
      args["rid"] = rid;
      args["onEvent"] = std::string(kChannelReferencePrefix) + std::to_string(channel);
      args["timeout"] = static_cast<unsigned>(50 + (i * 13) % 300);
      // Among the odd calls this picks 3, 9, 15 and so on to 57, ten in all. The rid is closed
      // before the command is handed over, and even then the call must settle and its channel must
      // end.
      if (i % 3 == 0) table.close(rid);  // cancelled as it starts
    }
    // The callback captures only its index and otherwise touches statics, so a late call cannot
    // reach a destroyed local.
    ASSERT_TRUE(updater_invoke_handler(checks, host, command, args, [i](CommandReply) {
      ++settled[static_cast<std::size_t>(i)];
      ++settled_calls;
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Waits for the total, which a call settling twice would also raise; the count per call below
  // tells the two apart.
  while (settled_calls.load() < kCalls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a second settling
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(settled[static_cast<std::size_t>(i)].load(), 1) << "call " << i;
  // Messages may still be arriving, so the maps are read under the lock.
  std::lock_guard lock(mutex);
  for (const auto channel : channels) {
    // A channel that never ended has no entry; the lookup then creates one with 0, and the
    // expectation fails as it should.
    EXPECT_EQ(ends[channel], 1) << "channel " << channel;
    EXPECT_EQ(after_end[channel], 0) << "channel " << channel;
  }
}

}  // namespace
}  // namespace vlq::updater
