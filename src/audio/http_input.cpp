/*
 * Fetches HTTP bodies in two ways that share their curl options and header tracking: as a stream
 * read while it arrives, and as a whole download held in memory. A stream runs its transfer on a
 * detached thread that fills a ring, while its owner polls the phase and reads without blocking;
 * both sides hold the shared state, so either may finish first. A whole download blocks its caller
 * until it has the bytes or a classified failure. When a callback stops a transfer for a reason
 * worth reporting, it sets a flag first, because curl's result code says only that a callback
 * refused.
 */
#include "audio/http_input.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace vlq::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Steady time, so a change of the wall clock cannot cause or hide a stall.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Only the line is folded to lower case, so the prefix must be passed in lower case.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = line[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Follows the header blocks of one transfer (one block per response when redirects are followed)
// and remembers what the final response declared.
struct HeadTracker {
  bool follow = true;
  long status = 0;
  bool location_seen = false;
  bool length_seen = false;
  // With a content encoding the declared length counts encoded bytes, not the decoded ones the
  // body callback receives.
  bool encoded = false;
  std::optional<std::uint64_t> declared_length;
  bool final_head = false;

  // Returns true when this line ended the final response's head.
  bool on_line(std::string_view line) {
    // A status line opens a new response. Everything learned from the previous one is dropped, or
    // a redirect's length would be taken for the track's.
    if (iequals_prefix(line, "http/")) {
      status = 0;
      location_seen = length_seen = encoded = false;
      declared_length.reset();
      auto sp = line.find(' ');
      // Takes the three characters after the first space, so "HTTP/1.1 200 OK" and "HTTP/2 200"
      // both give 200. Without a space the status stays 0.
      if (sp != std::string_view::npos) status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      return false;
    }
    if (iequals_prefix(line, "content-length:")) {
      // The first Content-Length of a response counts, even if it cannot be parsed; later ones are
      // ignored.
      if (!length_seen) declared_length = parse_declared_length(trim(line.substr(15)));
      length_seen = true;
      return false;
    }
    if (iequals_prefix(line, "content-encoding:")) {
      auto v = trim(line.substr(17));
      encoded = !v.empty() && v != "identity";
      return false;
    }
    if (iequals_prefix(line, "location:")) {
      location_seen = true;
      return false;
    }
    // An empty line ends a head, but not always the last one: after a 1xx, or a redirect that will
    // be followed, another head comes. A 301 with a Location and then a 200 returns false at the
    // first empty line and true at the second.
    if (trim(line).empty()) {
      if (status >= 100 && status < 200) return false;
      if (follow && status >= 300 && status < 400 && location_seen) return false;
      final_head = true;
      return true;
    }
    return false;
  }
};

// The error buffer must outlive the transfer, since curl keeps the pointer and writes to it on
// failure.
void apply_common(CURL* curl, const std::string& url, const HttpSettings& s, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Transfers run on several threads, where curl's signal-based timeouts must not be used.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // proxy variables of the environment are not read
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Makes a status of 400 or above fail the transfer, so the body of an error page is never taken
  // for audio.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.connect_timeout_ms);
  if (s.total_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, s.total_timeout_ms);
  if (s.min_bytes_per_s > 0 && s.min_speed_window_ms > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, s.min_bytes_per_s);
    // curl takes whole seconds here, so the window is rounded down but is at least one: 2500 ms
    // becomes 2 and 400 ms becomes 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, s.min_speed_window_ms / 1000));
  }
  // Without this curl never calls the progress callbacks, which notice a stall, a closed stream or
  // a cancel while no bytes arrive.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  if (s.range_from) {
    // An open-ended range: 1000 becomes "1000-", from that byte to the end.
    const std::string range = std::to_string(*s.range_from) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());  // copied by libcurl
  }
}

std::string describe(CURLcode code, const char* error_buffer) {
  std::string text = curl_easy_strerror(code);
  if (error_buffer && error_buffer[0]) {
    std::string detail = error_buffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    if (detail != text) text += ": " + detail;
  }
  return text;
}

}  // namespace

void init_http() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Drops the query and the fragment, so "a.mp3?x=1" is logged as "a.mp3". With neither present, cut
// is npos and the whole URL is kept.
std::string url_for_log(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::optional<std::uint64_t> parse_declared_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap. With n at 1844674407370955161 a last digit of 5
    // gives exactly the 64-bit maximum and is accepted, while 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// ---- StreamInput -------------------------------------------------------------------------------

struct StreamInput::Shared {
  explicit Shared(std::size_t capacity) : ring(capacity) {}

  // Single-producer single-consumer ring: the reader thread writes, the consumer reads. The two
  // counters only grow; their difference is the number of waiting bytes.
  std::vector<std::uint8_t> ring;
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> taken{0};

  std::atomic<bool> closed{false};
  std::atomic<int> phase{static_cast<int>(Phase::Connecting)};
  std::atomic<std::int64_t> last_data_ms{0};

  mutable std::mutex mutex;  // guards the two members below
  std::string error;
  std::optional<std::uint64_t> declared_length;

  std::mutex wait_mutex;  // only for the producer's waits for room
  std::condition_variable wake;

  HttpSettings settings;
  HeadTracker head;
  bool stalled = false;  // reader thread only

  // The release store pairs with the acquire load below: whoever sees a phase also sees what was
  // written before it, such as the error text or the last bytes of the ring.
  void set_phase(Phase p) { phase.store(static_cast<int>(p), std::memory_order_release); }
  Phase get_phase() const { return static_cast<Phase>(phase.load(std::memory_order_acquire)); }

  // Reader thread: blocks while the ring is full; false when the consumer has gone.
  bool push(const std::uint8_t* data, std::size_t size) {
    const std::size_t cap = ring.size();
    while (size > 0) {
      if (closed.load(std::memory_order_relaxed)) return false;
      const std::uint64_t w = written.load(std::memory_order_relaxed);
      // Acquire, so the consumer has finished copying bytes out before their space is written
      // again.
      const std::uint64_t t = taken.load(std::memory_order_acquire);
      const std::size_t room = cap - static_cast<std::size_t>(w - t);
      if (room == 0) {
        // A full ring is the consumer's pace (or a pause), not a stalled server.
        last_data_ms.store(now_ms(), std::memory_order_relaxed);
        std::unique_lock lock(wait_mutex);
        // Reading does not notify, so room is found by looking again every 10 ms; only the
        // destructor wakes this wait early.
        wake.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
      const std::size_t n = std::min(room, size);
      const std::size_t at = static_cast<std::size_t>(w % cap);
      // The copy is split where the ring wraps. With a capacity of 8, written 14 and taken 9,
      // there is room for 3 bytes at index 6: two go to the end and one to the start.
      const std::size_t first = std::min(n, cap - at);
      std::memcpy(ring.data() + at, data, first);
      std::memcpy(ring.data(), data + first, n - first);
      // Published only after the bytes are in place, or the consumer could read old contents.
      written.store(w + n, std::memory_order_release);
      data += n;
      size -= n;
      last_data_ms.store(now_ms(), std::memory_order_relaxed);
    }
    return true;
  }

  // Returning anything but the full size makes curl abort the transfer; this is how a closed
  // stream ends its thread.
  static std::size_t on_header(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* s = static_cast<Shared*>(ud);
    if (s->closed.load(std::memory_order_relaxed)) return 0;
    if (s->head.on_line(std::string_view(p, size * n))) {
      {
        std::lock_guard lock(s->mutex);
        // Stored before the phase becomes Body, so a consumer that sees Body can already ask for
        // the length.
        s->declared_length = s->head.declared_length;
      }
      s->last_data_ms.store(now_ms(), std::memory_order_relaxed);
      // An error status leaves the phase at Connecting until run reports the failure with its
      // text.
      if (s->head.status < 400) s->set_phase(Phase::Body);
    }
    return size * n;
  }

  static std::size_t on_body(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* s = static_cast<Shared*>(ud);
    if (s->get_phase() == Phase::Connecting) s->set_phase(Phase::Body);
    return s->push(reinterpret_cast<const std::uint8_t*>(p), size * n) ? size * n : 0;
  }

  static int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<Shared*>(ud);
    if (s->closed.load(std::memory_order_relaxed)) return 1;
    // Silence counts as a stall only once the body phase has begun; waiting for the head is not
    // limited here.
    if (s->settings.stall_timeout_ms > 0 && s->get_phase() == Phase::Body &&
        now_ms() - s->last_data_ms.load(std::memory_order_relaxed) > s->settings.stall_timeout_ms) {
      s->stalled = true;
      return 1;
    }
    return 0;
  }

  void run(const std::string& url) {
    char error_buffer[CURL_ERROR_SIZE] = {0};
    CURL* curl = curl_easy_init();
    if (!curl) {
      fail("could not create an HTTP client");
      return;
    }
    apply_common(curl, url, settings, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Shared::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Shared::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Shared::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    last_data_ms.store(now_ms());
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
      set_phase(Phase::Done);
    } else if (stalled) {
      // Checked ahead of curl's code, which would say only that a callback aborted the transfer.
      fail("the server sent no data for " + std::to_string(settings.stall_timeout_ms / 1000) + " s");
    } else {
      fail(describe(code, error_buffer));
    }
    curl_easy_cleanup(curl);
  }

  // The text is stored before the phase changes, so whoever sees Failed finds the reason.
  void fail(std::string text) {
    {
      std::lock_guard lock(mutex);
      error = std::move(text);
    }
    set_phase(Phase::Failed);
  }
};

// Returns at once, before any connection is made; a failure to connect shows up later as the
// Failed phase. The settings are stored before the thread starts, so it reads them without a lock.
std::unique_ptr<StreamInput> StreamInput::open(std::string url, const HttpSettings& settings, std::size_t ring_bytes) {
  init_http();
  auto shared = std::make_shared<Shared>(ring_bytes);
  shared->settings = settings;
  std::thread([shared, url = std::move(url)] { shared->run(url); }).detach();
  return std::unique_ptr<StreamInput>(new StreamInput(std::move(shared), settings.range_from.value_or(0)));
}

// Starts at the requested range offset, so the position counts from the start of the resource, not
// of this transfer.
StreamInput::StreamInput(std::shared_ptr<Shared> s, std::uint64_t start) : s_(std::move(s)), position_(start) {}

// Does not wait for the thread. It sees the flag in its next callback or on waking from a full
// ring, and its own reference keeps the shared state alive until then.
StreamInput::~StreamInput() {
  s_->closed.store(true);
  s_->wake.notify_all();
}

StreamInput::Phase StreamInput::phase() const { return s_->get_phase(); }

std::string StreamInput::error() const {
  std::lock_guard lock(s_->mutex);
  return s_->error;
}

std::optional<std::uint64_t> StreamInput::declared_length() const {
  std::lock_guard lock(s_->mutex);
  return s_->declared_length;
}

// Never blocks. Zero means that nothing is waiting now, not that the stream has ended; drained
// tells the two apart.
std::size_t StreamInput::read(std::uint8_t* out, std::size_t size) {
  Shared& s = *s_;
  const std::size_t cap = s.ring.size();
  const std::uint64_t t = s.taken.load(std::memory_order_relaxed);
  const std::uint64_t w = s.written.load(std::memory_order_acquire);
  const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(w - t));
  if (n == 0) return 0;
  const std::size_t at = static_cast<std::size_t>(t % cap);
  const std::size_t first = std::min(n, cap - at);
  std::memcpy(out, s.ring.data() + at, first);
  std::memcpy(out + first, s.ring.data(), n - first);
  // Hands the space back to the writer, so it must come after both copies.
  s.taken.store(t + n, std::memory_order_release);
  position_ += n;
  return n;
}

// The phase is read first: once it is Done or Failed, no more bytes are written and the comparison
// is final. Bytes received before a failure still have to be read.
bool StreamInput::drained() const {
  const Phase p = s_->get_phase();
  if (p != Phase::Done && p != Phase::Failed) return false;
  return s_->taken.load(std::memory_order_relaxed) == s_->written.load(std::memory_order_acquire);
}

// ---- whole downloads ---------------------------------------------------------------------------

namespace {

// curl runs these callbacks inside curl_easy_perform on the calling thread, so nothing here needs
// a lock.
struct DownloadState {
  HttpSettings settings;
  const std::function<bool()>* cancelled = nullptr;
  HeadTracker head;
  std::vector<std::uint8_t> bytes;
  bool too_large = false;
  bool unexpected = false;
  bool was_cancelled = false;
  bool stalled = false;
  std::int64_t last_data_ms = 0;

  bool check_cancel() {
    if (cancelled && *cancelled && (*cancelled)()) was_cancelled = true;
    return was_cancelled;
  }

  static std::size_t on_header(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* d = static_cast<DownloadState*>(ud);
    if (d->head.on_line(std::string_view(p, size * n))) {
      d->last_data_ms = now_ms();
      const long status = d->head.status;
      if (status < 400) {
        if (d->settings.require_status_200 && status != 200) {
          d->unexpected = true;
          return 0;
        }
        // Zero means no limit.
        const auto max = d->settings.max_body_bytes;
        if (max > 0 && d->head.declared_length && *d->head.declared_length > max) {
          d->too_large = true;
          return 0;
        }
        // Reserving up front avoids regrowth. An encoded length says nothing certain about the
        // decoded size, and without a limit the reservation is capped at kMaxTrackBytes, whatever
        // the server declares.
        if (d->head.declared_length && !d->head.encoded)
          d->bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*d->head.declared_length, max ? max : kMaxTrackBytes)));
        else
          d->bytes.reserve(65'536);
      }
    }
    return size * n;
  }

  static std::size_t on_body(char* p, std::size_t size, std::size_t n, void* ud) {
    auto* d = static_cast<DownloadState*>(ud);
    const std::size_t len = size * n;
    if (d->check_cancel()) return 0;
    const auto max = d->settings.max_body_bytes;
    // Checked for each piece too, since the length may be undeclared or count encoded bytes. With
    // a limit of 100 and 90 held, 10 more are accepted and 11 are refused.
    if (max > 0 && d->bytes.size() + len > max) {
      d->too_large = true;
      return 0;
    }
    d->bytes.insert(d->bytes.end(), p, p + len);
    d->last_data_ms = now_ms();
    return len;
  }

  static int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* d = static_cast<DownloadState*>(ud);
    if (d->check_cancel()) return 1;
    // Unlike in a stream, this also covers the time spent connecting and waiting for the head.
    if (d->settings.stall_timeout_ms > 0 && now_ms() - d->last_data_ms > d->settings.stall_timeout_ms) {
      d->stalled = true;
      return 1;
    }
    return 0;
  }
};

}  // namespace

DownloadOutcome download_whole(const std::string& url, const HttpSettings& settings,
                               const std::function<bool()>& cancelled) {
  init_http();
  DownloadOutcome out;
  using Kind = DownloadFailure::Kind;
  DownloadState d;
  d.settings = settings;
  d.cancelled = &cancelled;
  if (d.check_cancel()) {
    out.failure = {Kind::Cancelled, "cancelled"};
    return out;
  }
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.failure = {Kind::Request, "could not create an HTTP client"};
    return out;
  }
  apply_common(curl, url, settings, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &DownloadState::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DownloadState::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &DownloadState::on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &d);
  d.last_data_ms = now_ms();
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);

  if (code == CURLE_OK) {
    out.download = Download{std::move(d.bytes), d.head.declared_length, d.head.encoded};
    return out;
  }
  // The flags come before curl's code, and a cancel before the others, so a deliberate stop is not
  // reported as a network failure.
  if (d.was_cancelled) {
    out.failure = {Kind::Cancelled, "cancelled"};
  } else if (d.too_large) {
    out.failure = {Kind::TooLarge, "the track is larger than " + std::to_string(settings.max_body_bytes) + " bytes"};
  } else if (d.unexpected) {
    out.failure = {Kind::UnexpectedStatus, "unexpected HTTP status " + std::to_string(d.head.status)};
  } else if (d.stalled) {
    // A stall before the final head is a failed request; after it, a failed read.
    out.failure = {d.head.final_head ? Kind::Read : Kind::Request,
                   "the server sent no data for " + std::to_string(settings.stall_timeout_ms / 1000) + " s"};
  } else if (code == CURLE_PARTIAL_FILE) {
    out.failure = {Kind::Incomplete, describe(code, error_buffer)};
  } else if (d.head.final_head && code != CURLE_OPERATION_TIMEDOUT && code != CURLE_HTTP_RETURNED_ERROR) {
    // The head had arrived, so the body failed. Timeouts and error statuses are left to the branch
    // below and count as request failures even when a head was seen.
    out.failure = {Kind::Read, describe(code, error_buffer)};
  } else {
    out.failure = {Kind::Request, describe(code, error_buffer)};
  }
  return out;
}

}  // namespace vlq::audio
