/*
 * Performs blocking GET requests over libcurl and follows redirects itself, so that each hop
 * passes allowed_request_url before anything is sent. http_get makes a new handle and a new
 * Transfer for each hop; libcurl then calls on_header for every header line and on_body for body
 * data, and both leave their verdict in the Transfer. After the transfer ends, http_get reads
 * those flags together with libcurl's result code to choose between success, failure and another
 * hop. The caller's on_head runs once a head is complete and is not a redirect to follow, and
 * on_chunk receives only body bytes within the size limit.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "updater/url.h"

namespace vlq::updater {
namespace {

constexpr int kMaxRedirects = 10;

bool token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The static local makes curl_global_init run once even when several threads make their first
// request together, and before any handle is created.
void global_init() {
  static const bool ready = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)ready;
}

// A proxy must parse as an absolute URL and carry one of these schemes. http_get tests this before
// it builds a request, so a bad proxy fails as a builder error rather than as a connection error.
bool usable_proxy(const std::string& proxy) {
  auto parsed = parse_absolute_url(proxy);
  const auto* url = std::get_if<boost::urls::url>(&parsed);
  if (!url) return false;
  const auto scheme = url->scheme();
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
         scheme == "socks5" || scheme == "socks5h";
}

// One request's state, shared with libcurl's callbacks.
struct Transfer {
  const std::function<bool(const ResponseHead&)>* on_head;
  const std::function<void(std::string_view)>* on_chunk;
  std::uint64_t max_body_bytes = 0;
  // current response
  ResponseHead head;
  bool has_location = false;
  // outcome
  bool redirect = false;     // the final head of this hop is a redirect to follow
  bool head_seen = false;    // on_head has run
  bool declined = false;     // on_head did not want the body
  bool oversized = false;    // the body would exceed max_body_bytes
  std::uint64_t received = 0;
};

// Rejects empty text, non-digits and anything longer than 20 characters. On nullopt on_header
// skips its early size test, and the running count in on_body enforces the limit instead.
std::optional<std::uint64_t> parse_length(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// libcurl passes one complete header line per call and aborts the transfer when the return value
// differs from the byte count. Lines that are merely uninteresting or malformed therefore still
// return n, and 0 is kept for a deliberate stop.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // One transfer can deliver several heads, for example a 103 before the 200. Each status line
  // clears what the previous head left, so that its Content-Length or Location is not taken for
  // the final one's.
  if (line.starts_with("HTTP/")) {
    t->head = {};
    t->has_location = false;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      long status = 0;
      // Reads at most three characters after the first space: for "HTTP/1.1 404 Not Found" the
      // status grows 4, 40, 404. A line without a space leaves the status at 0, which the
      // end-of-head test treats like an informational head.
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i)
        if (line[i] >= '0' && line[i] <= '9') status = status * 10 + (line[i] - '0');
      t->head.status = status;
    }
    return n;
  }
  if (!line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const auto name = line.substr(0, colon);
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The first Content-Length is kept and later ones are ignored. The text is stored unparsed
    // because callers apply their own rules to it.
    if (iequals(name, "content-length") && !t->head.content_length) t->head.content_length = std::string(value);
    if (iequals(name, "location")) t->has_location = true;
    return n;
  }
  // The end of a head. Informational heads (1xx) are followed by the real one.
  if (t->head.status < 200) return n;
  const long s = t->head.status;
  // A redirect status without a Location cannot be followed, so it falls through and reaches
  // on_head as an ordinary final response. Other 3xx codes such as 304 do the same.
  if ((s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && t->has_location) {
    t->redirect = true;
    return n;
  }
  // From here on, http_get reports a failure as one in the body instead of a failure to send the
  // request.
  t->head_seen = true;
  if (!(*t->on_head)(t->head)) {
    t->declined = true;
    return 0;  // stops the transfer
  }
  // Refuses a declared length over the limit before any body byte is read. With a limit of
  // 536870912, "+600000000" loses its plus sign, parses to 600000000 and stops the transfer. A
  // missing or unparsable length is let through, since on_body counts the real bytes.
  if (t->head.content_length) {
    std::string text = *t->head.content_length;
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    if (auto length = parse_length(text); length && *length > t->max_body_bytes) {
      t->oversized = true;
      return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The bytes must be reported as consumed: returning 0 would end the transfer with a write error,
  // and http_get would fail instead of following the redirect.
  if (t->redirect) return n;  // a redirect's own body is dropped
  if (!t->head_seen) return 0;
  // Tested before the chunk is handed on, so on_chunk never sees more than the limit in total.
  // With 536870000 bytes received and a limit of 536870912, a chunk of 1000 is refused whole, not
  // cut to fit. A body of exactly the limit is accepted.
  if (t->received + n > t->max_body_bytes) {
    t->oversized = true;
    return 0;
  }
  t->received += n;
  (*t->on_chunk)(std::string_view(data, n));
  return n;
}

HttpFailure failure(std::string_view kind, const std::string& url, bool in_body, bool stalled = false) {
  return {std::string(kind) + " for url (" + url + ")", in_body, stalled, url};
}

}  // namespace

bool allowed_request_url(const std::string& text, bool allow_loopback_http) {
  auto parsed = parse_absolute_url(text);
  const auto* url = std::get_if<boost::urls::url>(&parsed);
  if (!url || !url->has_authority() || url->encoded_host().empty()) return false;
  if (url->scheme() == "https") return true;
  return url->scheme() == "http" && allow_loopback_http && is_loopback_host(*url);
}

// Changes the caller's name as it goes, so a failure can leave it partly folded: "X Y" becomes "x
// Y" before the space is rejected. An empty value is valid.
std::optional<ErrorKind> validate_header(std::string& name, const std::string& value) {
  if (name.empty()) return ErrorKind::BadHeaderName;
  for (char& c : name) {
    if (!token_char(static_cast<unsigned char>(c))) return ErrorKind::BadHeaderName;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes of 128 and above pass, so values may hold UTF-8 text.
    if ((c < 32 && c != '\t') || c == 127) return ErrorKind::BadHeaderValue;
  }
  return std::nullopt;
}

// The new pair goes to the end of the list, so replacing a header also moves it last in sending
// order.
void set_header(HeaderList& headers, const std::string& name, const std::string& value) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  headers.emplace_back(name, value);
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::optional<HttpFailure> http_get(const std::string& start_url, const HeaderList& headers,
                                    const ClientSettings& settings,
                                    const std::function<bool(const ResponseHead&)>& on_head,
                                    const std::function<void(std::string_view chunk)>& on_chunk) {
  global_init();
  if (settings.proxy && !usable_proxy(*settings.proxy)) return failure("builder error", *settings.proxy, false);

  // Built once and reused by each hop. libcurl keeps only a pointer to the list, so it is declared
  // outside the loop and outlives every handle that refers to it.
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& [name, value] : headers) {
    // libcurl's notation for a header with no value is "name;". Written as "name:" it would
    // instead tell libcurl to leave that header out.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list.reset(curl_slist_append(list.release(), line.c_str()));
  }

  // The call's time limit bounds the whole request, every redirect included.
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline =
      settings.timeout ? std::optional<Clock::time_point>(Clock::now() + *settings.timeout) : std::nullopt;

  std::string url = start_url;
  for (int hop = 0;; ++hop) {
    // Standing at the top of the loop, this check covers the start URL and every redirect target
    // alike; only the error text differs.
    if (!allowed_request_url(url, settings.allow_loopback_http))
      return failure(hop == 0 ? "error sending request" : "error following redirect", url, false);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return failure("builder error", url, false);
    CURL* h = easy.get();
    // A new Transfer per hop keeps the redirect flag and byte count of one response from affecting
    // the next.
    Transfer t;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    t.max_body_bytes = settings.max_body_bytes;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters because requests run on
    // callers' own threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, settings.allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, each hop checked
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.transport.connect_limit.count()));
    // libcurl ends a transfer whose speed stays below the limit for the given time. With 4096 and
    // 20, that is under 4096 bytes a second for 20 seconds. The other branch uses 1 byte a second,
    // which turns the same mechanism into a limit on silence.
    if (settings.least_rate > 0 && settings.rate_window.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings.least_rate));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.rate_window.count()));
    } else {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.transport.no_data_limit.count()));
    }
    // Each hop gets only the time that remains: with a limit of 60000 ms and 45000 ms spent on
    // earlier hops, this one gets 15000. An exhausted limit has to return here, because libcurl
    // reads a timeout of 0 as no timeout at all.
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return failure(hop == 0 ? "error sending request" : "error following redirect", url, false, true);
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    // Verification is on by default in libcurl, so these two options are touched only to switch it
    // off, each independently of the other.
    if (settings.accept_invalid_certs) curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    if (settings.accept_invalid_hostnames) curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    if (!settings.transport.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.transport.ca_file.c_str());
    if (settings.proxy) curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy->c_str());
    if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    // The two deliberate stops are examined before rc: a callback that returned 0 makes libcurl
    // report an error, which would hide that declining is a success and that an oversized body has
    // its own flag.
    if (t.declined) return std::nullopt;
    if (t.oversized) {
      auto big = failure("request or response body error", url, true);
      big.too_big = true;
      return big;
    }
    if (rc != CURLE_OK)
      return failure(t.head_seen ? "request or response body error" : "error sending request", url, t.head_seen,
                     rc == CURLE_OPERATION_TIMEDOUT);
    if (!t.redirect) {
      if (!t.head_seen) return failure("error sending request", url, false);
      return std::nullopt;
    }
    // libcurl resolves a relative Location against the current URL here. The string belongs to the
    // handle, so it is copied into url before the handle is destroyed at the end of the iteration.
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    // Hops 0 to 9 may each lead to another, which allows 10 redirects and 11 requests; a redirect
    // answered at hop 10 fails because 11 exceeds 10.
    if (!next || hop + 1 > kMaxRedirects) return failure("error following redirect", url, false);
    url = next;
  }
}

// The text ends up in messages shown to the user, such as "404 Not Found" in a failed download, so
// a changed phrase changes those messages.
std::string reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace vlq::updater
