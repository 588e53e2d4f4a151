#include "overlay/twitch_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "build_config.h"

namespace vlq::overlay {
namespace {

// One client for the process: every request gets its own easy handle, and all of them share
// one connection cache, DNS cache and TLS session cache through this share handle.
class SharedClient {
 public:
  static SharedClient& get() {
    static SharedClient client;
    return client;
  }
  CURLSH* share() const { return share_; }

 private:
  SharedClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedClient*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedClient*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), kLocks - 1);
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST + 1;
  CURLSH* share_ = nullptr;  // lives until the process ends
  std::array<std::mutex, kLocks> mutexes_;
};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string bytes;
  bool oversized = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->bytes.size() + n > kTwitchMaxBodyBytes) {
    sink->oversized = true;
    return 0;  // stops the transfer; the status stays known
  }
  sink->bytes.append(data, n);
  return n;
}

std::string ascii_upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header that would split into several lines (or carry NUL) is never sent.
bool sendable_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || c == ':') return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

std::string form_encode(CURL* h, const std::map<std::string, std::string>& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    char* n = curl_easy_escape(h, name.data(), static_cast<int>(name.size()));
    char* v = curl_easy_escape(h, value.data(), static_cast<int>(value.size()));
    out += n ? n : "";
    out += '=';
    out += v ? v : "";
    curl_free(n);
    curl_free(v);
  }
  return out;
}

// The scheme, host and port of a URL, lower-cased, the port filled in from the scheme; empty when
// the URL does not parse or is neither http nor https.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

bool loopback_host(const std::string& host) {
  const bool ipv4 = std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  return host == "localhost" || host == "[::1]" || (ipv4 && host.rfind("127.", 0) == 0);
}

// A URL may be requested when its origin is one of the allowed ones; an allowed origin counts
// only over https, or over http when it is a loopback stand-in.
bool url_allowed(const std::string& url, const std::vector<std::string>& allowed) {
  const auto target = origin_of(url);
  if (!target) return false;
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& text) {
    const auto origin = origin_of(text);
    return origin && (origin->scheme == "https" || loopback_host(origin->host)) && *origin == *target;
  });
}

constexpr int kMaxRedirects = 5;

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    bool ok = len > 0;
    std::size_t take = 1;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0xFF >> (len + 1));
      std::size_t k = 1;
      for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
      if (k < len) {
        ok = false;
        take = k;  // a truncated sequence is replaced once
      } else if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ok = false;
        take = len;
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += take;
    }
  }
  return out;
}

std::variant<TwitchHttpAnswer, std::string> twitch_http_request(const TwitchHttpRequest& request) {
  return twitch_http_request(request, {build::kTwitchIdentityOrigin, build::kTwitchApiOrigin});
}

std::variant<TwitchHttpAnswer, std::string> twitch_http_request(const TwitchHttpRequest& request,
                                                               const std::vector<std::string>& allowed_origins) {
  auto& client = SharedClient::get();
  std::string method = ascii_upper(request.method);
  if (method != "GET" && method != "PUT" && method != "POST" && method != "PATCH")
    return "unsupported method " + method;
  // Tokens and device codes go to the configured Twitch origins and nowhere else.
  if (!url_allowed(request.url, allowed_origins)) return std::string("URL not allowed");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::string("failed to create an HTTP request");
  CURL* h = easy.get();
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_SHARE, client.share());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed below, one at a time, and only within the request's own origin.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled server must not hold a runtime worker for ever: give up after 30 s without a byte
  // and after 120 s in all (set for each hop below).
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!sendable_header(name, value)) return "invalid header " + name;
    const bool is_content_type = iequals(name, "Content-Type");
    if (is_content_type) {
      has_content_type = true;
      if (!request.form && request.body) continue;  // the JSON body sets its own type
    }
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }

  std::string payload;
  bool has_payload = false;
  if (request.form) {
    payload = form_encode(h, *request.form);
    has_payload = true;
    if (!has_content_type) add_header("Content-Type: application/x-www-form-urlencoded");
  } else if (request.body) {
    payload = *request.body;
    has_payload = true;
    add_header("Content-Type: application/json");
  }

  if (method != "GET" && !has_payload && !has_content_type) add_header("Content-Type:");  // no body, no type
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  Sink sink;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  std::string url = request.url;
  const auto started = std::chrono::steady_clock::now();
  CURLcode rc = CURLE_OK;
  long status = 0;
  for (int redirects = 0;; ++redirects) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (method == "GET" && !has_payload) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method != "POST" ? method.c_str() : nullptr);
    }
    // The 120 s limit covers every hop together.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const long left_ms = std::max<long>(1, 120'000 - static_cast<long>(spent.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms);

    sink = Sink{};
    rc = curl_easy_perform(h);
    status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && status == 0) return std::string(error[0] ? error : curl_easy_strerror(rc));
    if (rc != CURLE_OK || status < 300 || status > 399) break;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // A redirect that leaves the origin, or changes its scheme, is not taken: the 3xx is the answer.
    if (!location || !origin_of(location) || origin_of(location) != origin_of(url)) break;
    if (redirects == kMaxRedirects) return "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
    url = location;
    // As browsers do: a 303 turns the request into a GET, and so does a 301 or 302 after a POST;
    // a 307 or 308 repeats it as it was.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      has_payload = false;
      payload.clear();
    }
  }

  TwitchHttpAnswer answer;
  answer.status = static_cast<std::uint16_t>(status);
  if (rc == CURLE_OK && !sink.oversized) answer.body = utf8_lossy(sink.bytes);
  answer.json_body = json::parse(answer.body, nullptr, false);
  if (answer.json_body.is_discarded()) answer.json_body = nullptr;
  return answer;
}

}  // namespace vlq::overlay
