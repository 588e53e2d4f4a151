/*
 * Carries each seek from the audio thread to a detached worker and back. submit() fills a one-job
 * slot. run() takes the job, finds the track's bytes in the job, in its own cache or by download,
 * builds a decoder at the target and sends a result through a channel that take_results() drains.
 * Both sides co-own Shared, so it outlives whichever ends first. A job carries the generation
 * current when it was submitted; cancel() raises the counter, and run() drops a job whose number
 * no longer matches.
 */
#include "audio/seek_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "audio/http_input.h"
#include "core/channel.h"

namespace vlq::audio {

namespace {
struct SeekJob {
  std::string url;
  std::uint64_t request_id = 0;
  double target = 0;
  // Null means the worker has to find the bytes itself.
  SharedBytes cached;
  std::uint64_t generation = 0;
};

// The comparison is strict: a log of exactly 131'072 bytes is still appended to.
constexpr std::uintmax_t kRotateAboveBytes = 131'072;

std::string code_of(DownloadFailure::Kind kind) {
  using Kind = DownloadFailure::Kind;
  switch (kind) {
    case Kind::Request: return "request_failed";
    case Kind::UnexpectedStatus: return "unexpected_response";
    case Kind::TooLarge: return "track_too_large";
    // Cancelled does not reach the audio thread when the generation check stopped the download,
    // because run() sees the same change and drops the job.
    case Kind::Read: return "read_failed";
    case Kind::Incomplete: return "incomplete_track";
    case Kind::Cancelled: return "cancelled";
  }
  return "request_failed";
}
}  // namespace

struct SeekWorker::Shared {
  std::mutex mutex;  // guards job and shutdown
  std::condition_variable wake;
  std::optional<SeekJob> job;
  bool shutdown = false;
  std::function<void()> waker;  // guarded by mutex
  // Atomic so that a running download can poll it without taking the mutex.
  std::atomic<std::uint64_t> generation{0};
  std::optional<Receiver<SeekResult>> results;  // audio thread only
  // This and client are set before the thread starts and not changed afterwards, so the worker
  // reads them without the mutex.
  std::optional<std::filesystem::path> log_path;
  SeekClientSettings client;

  // worker thread only
  std::optional<std::pair<std::string, SharedBytes>> cache;

  // The whole track, or an error code.
  std::variant<SharedBytes, std::string> fetch(const std::string& url, std::uint64_t job_generation) {
    HttpSettings settings;
    settings.connect_timeout_ms = client.connect_timeout_ms;
    settings.total_timeout_ms = client.total_timeout_ms;
    settings.stall_timeout_ms = client.read_timeout_ms;
    settings.max_body_bytes = kMaxTrackBytes;
    settings.require_status_200 = true;
    auto outcome = download_whole(url, settings, [&] { return generation.load() != job_generation; });
    if (!outcome.download) return code_of(outcome.failure.kind);
    auto& d = *outcome.download;
    if (d.bytes.empty()) return std::string("incomplete_track");
    // A short body counts as a failure: 5000 bytes declared and 4000 received gives
    // incomplete_track. An encoded body is exempt, since its declared length describes the encoded
    // form and not the decoded bytes.
    if (d.declared_length && !d.content_encoded && *d.declared_length != d.bytes.size())
      return std::string("incomplete_track");
    return SharedBytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(d.bytes)));
  }

  static std::variant<std::unique_ptr<Mp3Decoder>, std::string> decode_at(const SharedBytes& bytes, double target) {
    // NaN and infinity are refused here too, before they can reach the decoder.
    if (!std::isfinite(target) || target < 0) return std::string("invalid_position");
    auto made = Mp3Decoder::from_memory(bytes);
    if (!made) return std::string("decode_failed");
    auto decoder = made.take();
    // A new decoder already stands at the start, so target 0 needs no seek.
    if (target > 0 && decoder->seek_to(target)) return std::string("seek_failed");
    return decoder;
  }

  void run(Sender<SeekResult> tx) {
    for (;;) {
      SeekJob current;
      {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups and a job submitted while the worker was busy,
        // whose notification nobody was waiting for.
        wake.wait(lock, [&] { return shutdown || job.has_value(); });
        if (shutdown) return;
        current = std::move(*job);
        job.reset();
      }
      const auto started = std::chrono::steady_clock::now();
      std::variant<SharedBytes, std::string> got;
      bool cached = false;
      // Bytes supplied with the job win over the worker's cache, and the network is the last
      // resort.
      if (current.cached) {
        got = current.cached;
        cached = true;
      } else if (cache && cache->first == current.url) {
        got = cache->second;
        cached = true;
      } else {
        got = fetch(current.url, current.generation);
      }
      if (generation.load() != current.generation) continue;
      {
        // A newer seek in the same track, submitted while this one fetched, takes over the bytes.
        std::lock_guard lock(mutex);
        // Example: request 7 downloads a track for second 30 when request 8 asks for second 90 of
        // it. The single download then yields one result, with id 8 and target 90. A failed
        // download is passed on the same way, unless the newer job brought its own bytes.
        if (job && job->generation == current.generation && job->url == current.url) {
          SeekJob newer = std::move(*job);
          job.reset();
          current.request_id = newer.request_id;
          current.target = newer.target;
          current.generation = newer.generation;
          if (newer.cached) {
            got = newer.cached;
            cached = true;
          }
        }
      }
      SeekResult result;
      result.url = current.url;
      result.request_id = current.request_id;
      result.target = current.target;
      if (auto* code = std::get_if<std::string>(&got)) {
        result.error_code = *code;
      } else {
        SharedBytes bytes = std::get<SharedBytes>(got);
        // Bytes supplied with a job did not pass through fetch(), so the size limit is applied
        // again here.
        if (bytes->size() > kMaxTrackBytes) {
          result.error_code = "track_too_large";
        } else {
          // Stored before decoding, so a bad position or a failed seek does not cost the next job
          // another download.
          cache = std::make_pair(current.url, bytes);
          auto decoded = decode_at(bytes, current.target);
          if (auto* code2 = std::get_if<std::string>(&decoded)) {
            result.error_code = *code2;
          } else {
            result.decoder = std::move(std::get<std::unique_ptr<Mp3Decoder>>(decoded));
            result.bytes = bytes;
          }
        }
      }
      // Decoding takes time as well, so a cancel during it still discards the result, and no log
      // line is written.
      if (generation.load() != current.generation) continue;
      // Logged before sending, because the send moves the result away.
      write_seek_diagnostics(log_path, current.request_id, current.target, std::chrono::steady_clock::now() - started, cached,
                             result.error_code.empty() ? std::nullopt : std::optional(result.error_code));
      if (!tx.send(std::move(result))) return;
      // The waker is copied under the lock and called outside it, so it may call back into this
      // object without deadlocking.
      std::function<void()> wake_receiver;
      {
        std::lock_guard lock(mutex);
        wake_receiver = waker;
      }
      if (wake_receiver) wake_receiver();
    }
  }
};

SeekWorker::SeekWorker(std::optional<std::filesystem::path> log_path, SeekClientSettings client)
    : s_(std::make_shared<Shared>()) {
  s_->log_path = std::move(log_path);
  s_->client = client;
  auto [tx, rx] = make_channel<SeekResult>();
  s_->results.emplace(std::move(rx));
  // The thread holds its own reference to Shared, which is why it can be detached and the
  // destructor need not join it.
  std::thread([s = s_, tx = std::move(tx)]() mutable { s->run(std::move(tx)); }).detach();
}

SeekWorker::~SeekWorker() {
  // Cancelling first makes a running download give up; the flag below ends the loop at its next
  // wait.
  cancel();
  {
    std::lock_guard lock(s_->mutex);
    s_->shutdown = true;
  }
  s_->wake.notify_all();
  s_->results.reset();  // a result sent from now on fails, which also ends the worker
}

void SeekWorker::submit(std::uint64_t request_id, std::string url, double target, SharedBytes cached) {
  {
    std::lock_guard lock(s_->mutex);
    // Overwrites a waiting job but does not interrupt the one being worked on; only cancel() makes
    // that one stale.
    s_->job = SeekJob{std::move(url), request_id, target, std::move(cached), s_->generation.load()};
  }
  s_->wake.notify_all();
}

void SeekWorker::set_waker(std::function<void()> waker) {
  std::lock_guard lock(s_->mutex);
  s_->waker = std::move(waker);
}

void SeekWorker::cancel() {
  // With the counter going from 4 to 5, a job stamped 4 fails the next check in run(). The slot is
  // then cleared so that a waiting job does not start at all.
  s_->generation.fetch_add(1);
  std::lock_guard lock(s_->mutex);
  s_->job.reset();
}

std::vector<SeekResult> SeekWorker::take_results() {
  std::vector<SeekResult> out;
  SeekResult r;
  while (s_->results->try_recv(r) == RecvStatus::Value) out.push_back(std::move(r));
  return out;
}

void write_seek_diagnostics(const std::optional<std::filesystem::path>& log_path, std::uint64_t request_id,
                            double target, std::chrono::steady_clock::duration elapsed, bool cached,
                            const std::optional<std::string>& error_code) {
  if (!log_path) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto size = fs::file_size(*log_path, ec);
  // A missing log sets ec and skips the rotation.
  if (!ec && size > kRotateAboveBytes) {
    fs::path rotated = *log_path;
    // seek.log becomes seek.previous.log; the previous rotated file is removed first, so one old
    // log is kept.
    rotated.replace_extension("previous.log");
    fs::remove(rotated, ec);
    fs::rename(*log_path, rotated, ec);
  }
  fs::create_directories(log_path->parent_path(), ec);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 is logged as 0.
  const long long now_ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const long long prepare_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  char line[256];
  const int n = std::snprintf(line, sizeof line, "%lld seek=%llu pos=%.3f prepare_ms=%lld cached=%s result=%s\n", now_ms,
                              static_cast<unsigned long long>(request_id), target, prepare_ms, cached ? "true" : "false",
                              error_code ? error_code->c_str() : "prepared");
  if (n <= 0) return;
  const int fd = ::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // snprintf returns the length the full text would have had, so it is capped at the 255
  // characters that fit: n = 300 writes 255.
  const ssize_t written = ::write(fd, line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
  (void)written;
  ::close(fd);
}

}  // namespace vlq::audio
