#pragma once
// Network input of the engine, over libcurl: a forward-only stream whose bytes a reader thread
// puts into a bounded ring (the output thread decodes from the ring and never waits on the
// network), and whole-body downloads for preloads and the seek worker. Only http and https are
// accepted, redirects included.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlq::audio {

// The largest track the engine downloads or keeps in memory (48 MiB).
inline constexpr std::uint64_t kMaxTrackBytes = 50'331'648;

// The URL as it may appear in a log line: signed track URLs carry their credentials in the query
// string, so the query and the fragment are cut off.
std::string url_for_log(std::string_view url);

// Content-Length as an unsigned 64-bit number: an optional leading '+' and one or more digits,
// nothing else, at most 2^64 - 1. Absent otherwise.
std::optional<std::uint64_t> parse_declared_length(std::string_view value);

struct HttpSettings {
  long connect_timeout_ms = 30'000;
  long total_timeout_ms = 0;        // whole request including the body; 0: none
  long stall_timeout_ms = 0;        // no body byte for this long (while there is room): fail; 0: none
  // Fewer than min_bytes_per_s on average over min_speed_window_ms: fail; 0: no minimum.
  long min_bytes_per_s = 0;
  long min_speed_window_ms = 0;
  std::uint64_t max_body_bytes = 0;  // 0: no limit
  std::optional<std::uint64_t> range_from;  // sends "Range: bytes=N-"
  bool require_status_200 = false;   // any other final status fails as UnexpectedStatus
};

// Fetches the body into a bounded ring on a reader thread of its own. Made by the audio thread;
// read by one consumer at a time (the audio thread while probing, then the output thread).
// Destroying it closes the connection soon after, without waiting for the reader thread.
class StreamInput {
 public:
  enum class Phase { Connecting, Body, Done, Failed };

  static std::unique_ptr<StreamInput> open(std::string url, const HttpSettings& settings,
                                           std::size_t ring_bytes = 256 * 1024);
  ~StreamInput();
  StreamInput(const StreamInput&) = delete;
  StreamInput& operator=(const StreamInput&) = delete;

  // Any thread.
  Phase phase() const;
  // The failure's text once phase() is Failed. Not from the output thread.
  std::string error() const;
  // Declared length of the final response, known from phase Body on. Not from the output thread.
  std::optional<std::uint64_t> declared_length() const;

  // Consumer only. Takes up to `size` waiting bytes; never blocks. 0 means none waiting now.
  std::size_t read(std::uint8_t* out, std::size_t size);
  // Consumer only. True when the body has ended (or failed) and every byte has been read.
  bool drained() const;
  // Offset in the resource of the next byte read() gives (starts at the range's start).
  std::uint64_t position() const { return position_; }

  struct Shared;

 private:
  explicit StreamInput(std::shared_ptr<Shared> s, std::uint64_t start);
  std::shared_ptr<Shared> s_;
  std::uint64_t position_ = 0;  // consumer only
};

struct Download {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> declared_length;
  bool content_encoded = false;  // the body was decoded from a Content-Encoding
};

struct DownloadFailure {
  enum class Kind { Request, UnexpectedStatus, TooLarge, Read, Incomplete, Cancelled };
  Kind kind = Kind::Request;
  std::string text;
};

struct DownloadOutcome {
  std::optional<Download> download;  // set on success
  DownloadFailure failure;           // meaningful when download is empty
};

// Downloads a whole body. Blocks the calling thread; never runs on the audio or output thread.
// `cancelled` (optional) is polled before every chunk and about once a second while waiting;
// when it answers true the download stops with Kind::Cancelled.
DownloadOutcome download_whole(const std::string& url, const HttpSettings& settings,
                               const std::function<bool()>& cancelled = {});

// Once per process, before any thread uses libcurl.
void init_http();

}  // namespace vlq::audio
