#pragma once
// The updater's HTTP client over libcurl: one handle per request, the system's CA store, https
// only (http only to a loopback host when the configuration allows insecure transport), every
// redirect checked by the same rule, bounded bodies, and a limit on silence. Blocking: callers
// run it on their own thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/errors.h"

namespace vlq::updater {

// Request headers in sending order; names in lower case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Validates a header pair for sending: the name must be a non-empty RFC 9110 token (folded to
// lower case), the value free of control bytes other than tab. nullopt on success, else which
// part failed (BadHeaderName or BadHeaderValue).
std::optional<ErrorKind> validate_header(std::string& name, const std::string& value);

// Whether a request may go to `url` (the first one and every redirect): an absolute URL with a
// host, https anywhere; http only to a loopback host, and only when the configuration allows
// insecure transport.
bool allowed_request_url(const std::string& url, bool allow_loopback_http);

// Sets `name` to `value`, replacing every header of that name.
void set_header(HeaderList& headers, const std::string& name, const std::string& value);
bool has_header(const HeaderList& headers, std::string_view name);

// The user agent of every updater request.
inline constexpr const char* kUserAgent = "vlq-library-updater/1.1.0";

// Limits the program fixes. Tests shorten them and give their own CA; the program never reads
// these from anywhere else.
struct TransportOptions {
  std::string ca_file;  // empty: the system's CA store
  std::chrono::seconds connect_limit{30};
  std::chrono::seconds no_data_limit{30};  // a request that receives nothing this long ends
  // A manifest request ends after this long in all, however steadily a server drips it.
  std::chrono::milliseconds manifest_deadline{60'000};
  // A package that arrives slower than this many bytes a second, over the window, ends.
  std::uint32_t package_least_rate = 4096;
  std::chrono::seconds package_rate_window{20};
};

struct ClientSettings {
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  bool allow_loopback_http = false;                 // the configuration allows insecure transport
  std::optional<std::chrono::milliseconds> timeout;  // whole request, redirects included
  // The least rate a body must keep over `rate_window` (0: only the transport's no-data limit).
  std::uint32_t least_rate = 0;
  std::chrono::seconds rate_window{0};
  std::optional<std::string> proxy;                 // every scheme goes through it
  std::uint64_t max_body_bytes = 0;
  TransportOptions transport;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::string> content_length;  // the first Content-Length value, as sent
};

struct HttpFailure {
  std::string text;  // "<kind> for url (<url>)"
  bool in_body = false;  // the head had arrived: the body could not be read
  bool stalled = false;  // a time limit or the least rate ended it
  std::string url;       // the URL of the hop that failed
  bool too_big = false;  // the body was refused for its size (it did arrive)
};

// GETs `url`. `on_head` sees the final response's head (after redirects) and answers whether
// to read its body; `on_chunk` receives the body as it arrives. nullopt on success (also when
// on_head declined the body).
std::optional<HttpFailure> http_get(const std::string& url, const HeaderList& headers, const ClientSettings& settings,
                                    const std::function<bool(const ResponseHead&)>& on_head,
                                    const std::function<void(std::string_view chunk)>& on_chunk);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string reason_phrase(long status);

inline constexpr std::uint64_t kManifestMaxBytes = 1024 * 1024;
inline constexpr std::uint64_t kPackageMaxBytes = 512ull * 1024 * 1024;

}  // namespace vlq::updater
