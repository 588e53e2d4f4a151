#pragma once
// The seek worker: one long-lived thread that prepares a decoder positioned at a seek target over
// the whole track in memory, so the audio thread never downloads or decodes for a seek. Jobs go
// into a single slot where the newest wins; a generation counter cancels everything submitted
// before a Play, PlayLive, Stop or output switch. The last track fetched is kept for later seeks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/mp3_decoder.h"

namespace vlq::audio {

struct SeekResult {
  std::string url;
  std::uint64_t request_id = 0;
  double target = 0;
  std::unique_ptr<Mp3Decoder> decoder;  // prepared: positioned at target
  SharedBytes bytes;                    // prepared: the whole track
  std::string error_code;               // failed: one of the codes below
};

// Error codes: "request_failed", "unexpected_response", "track_too_large", "read_failed",
// "incomplete_track", "invalid_position", "decode_failed", "seek_failed".

struct SeekClientSettings {
  long connect_timeout_ms = 3'000;
  long read_timeout_ms = 2'000;
  long total_timeout_ms = 12'000;
};

class SeekWorker {
 public:
  // Starts the worker thread (detached). Throws std::system_error when it cannot be started.
  explicit SeekWorker(std::optional<std::filesystem::path> log_path, SeekClientSettings client = {});
  // Cancels, then tells the worker to end; does not wait for it.
  ~SeekWorker();
  SeekWorker(const SeekWorker&) = delete;
  SeekWorker& operator=(const SeekWorker&) = delete;

  // Audio thread. Replaces any job still waiting.
  void submit(std::uint64_t request_id, std::string url, double target, SharedBytes cached);
  // Audio thread. Makes every job submitted so far stale (a download stops before its next read).
  void cancel();
  // Audio thread. Every result waiting, without blocking.
  std::vector<SeekResult> take_results();
  // Called on the worker's thread after each result, so the audio thread takes it at once
  // instead of on its next cycle. Any thread.
  void set_waker(std::function<void()> waker);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

// Appends one line to the diagnostics log, rotating it to "<stem>.previous.log" first when it is
// larger than 128 KiB. Failures are ignored. Worker thread (and tests).
void write_seek_diagnostics(const std::optional<std::filesystem::path>& log_path, std::uint64_t request_id,
                            double target, std::chrono::steady_clock::duration elapsed, bool cached,
                            const std::optional<std::string>& error_code);

}  // namespace vlq::audio
