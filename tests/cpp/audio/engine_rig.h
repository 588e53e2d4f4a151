#pragma once
// Test rig for the audio engine: SDL's disk driver captures the output to a file, a local HTTP
// server (http_server.py) serves generated fixtures and fault modes, and a recorder keeps every
// engine event and log line so tests wait for them instead of sleeping.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio_command.h"
#include "audio/audio_thread.h"
#include "audio/engine_log.h"
#include "bridge/app.h"
#include "fake_shell.h"

extern char** environ;

namespace vlq::test {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

inline std::string fixtures_dir() { return VLQ_AUDIO_FIXTURES; }

// A folder of this test process, removed when the process ends.
inline std::filesystem::path temp_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      char tmpl[] = "/tmp/vlq-audio-test-XXXXXX";
      path = mkdtemp(tmpl);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Dir dir;
  return dir.path;
}

// The fault-mode HTTP server, one per test process; ends with its stdin.
class TestServer {
 public:
  TestServer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string script = std::string(VLQ_AUDIO_TEST_SOURCES) + "/http_server.py";
    const std::string root = fixtures_dir();
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(root.c_str()), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the test server did not start");
  }
  ~TestServer() {
    close(stdin_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  json stats() const;
  // Whether a request for `path` has reached the server, polled until `timeout`.
  bool wait_requested(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!stats()["gets"].contains(path)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Lets the requests held at /held/NAME go on (and every later one).
  void release() const;

 private:
  std::string get(const std::string& path) const;  // the body; empty when the request failed
  pid_t pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
};

struct Recorded {
  std::string name;  // event name, or "log:out" / "log:err"
  json payload;      // the event's payload, or the log line as a string
  Clock::time_point at;
};

class Recorder {
 public:
  void add(Recorded r) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(r));
    cv_.notify_all();
  }
  std::vector<Recorded> all() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<Recorded> named(const std::string& name) {
    std::vector<Recorded> out;
    for (auto& r : all())
      if (r.name == name) out.push_back(r);
    return out;
  }
  // Waits until some item from index `from` on satisfies `pred`; returns its index or -1.
  long wait(const std::function<bool(const Recorded&)>& pred, std::chrono::milliseconds timeout, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    long found = -1;
    cv_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < items_.size(); ++i)
        if (pred(items_[i])) {
          found = static_cast<long>(i);
          return true;
        }
      return false;
    });
    return found;
  }
  // Waits until at least `n` items carry `name`.
  bool wait_count(const std::string& name, std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t count = 0;
      for (const auto& r : items_) count += r.name == name;
      return count >= n;
    });
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Recorded> items_;
};

// One engine on SDL's disk driver. Each test runs in its own process (gtest_discover_tests), so
// SDL's one-per-process driver choice is the test's own.
class EngineRig {
 public:
  explicit EngineRig(audio::EngineOptions options = fast_options(), std::optional<std::string> device = std::nullopt,
                     const char* driver = "disk")
      : capture_path_(temp_dir() / "capture.raw") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", capture_path_.c_str(), 1);
    auto [tx, rx] = make_channel<audio::AudioCommand>();
    app_.audio = std::make_shared<AudioHandle>(std::move(tx));
    for (const char* name : {"audio-playing", "audio-progress", "audio-ended", "audio-seek-result", "audio-fft",
                             "audio-error", "audio-stalled", "audio-stopped"})
      app_.events().listen(name, [this, name](const std::string& payload) {
        rec.add({name, json::parse(payload), Clock::now()});
        hold_here();
      });
    audio::engine_log::set_observer([this](audio::engine_log::Stream s, const std::string& line) {
      rec.add({s == audio::engine_log::Stream::Out ? "log:out" : "log:err", line, Clock::now()});
      hold_here();
    });
    thread_ = std::thread([this, rx = std::move(rx), device, options]() mutable {
      audio_thread_id_ = std::this_thread::get_id();
      audio::audio_thread_loop(app_, std::move(rx), device, options);
      ended_ = true;
    });
  }
  ~EngineRig() {
    app_.audio.reset();  // every sender gone: the audio thread shuts down
    thread_.join();
    audio::engine_log::set_observer({});
  }

  static audio::EngineOptions fast_options() {
    audio::EngineOptions o;
    o.seek_log_path = temp_dir() / "data" / "seek-diagnostics.log";
    o.stream_head_timeout_ms = 15'000;
    return o;
  }

  void post(audio::AudioCommand m) {
    std::lock_guard lock(app_.audio->mutex);
    ASSERT_TRUE(app_.audio->sender.send(std::move(m)));
  }

  // Posts `commands` so that the engine takes them in one batch: one after another, with no cycle
  // between them that could take a finished seek or download. The audio thread is held inside its
  // next event or log line while they are posted. False when it emitted nothing for 20 s.
  bool post_together(std::vector<audio::AudioCommand> commands) {
    {
      std::unique_lock lock(hold_mutex_);
      hold_wanted_ = true;
      if (!hold_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return holding_; })) {
        hold_wanted_ = false;
        return false;
      }
    }
    for (auto& m : commands) post(std::move(m));
    {
      std::lock_guard lock(hold_mutex_);
      holding_ = false;
    }
    hold_cv_.notify_all();
    return true;
  }

  // Waits for an event (or "log:out"/"log:err" item) whose payload satisfies `pred`.
  long wait(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20),
            std::function<bool(const json&)> pred = {}, std::size_t from = 0) {
    return rec.wait([&](const Recorded& r) { return r.name == name && (!pred || pred(r.payload)); }, timeout, from);
  }
  long wait_log(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20), std::size_t from = 0) {
    return rec.wait(
        [&](const Recorded& r) {
          return (r.name == "log:out" || r.name == "log:err") && r.payload.get<std::string>().rfind(prefix, 0) == 0;
        },
        timeout, from);
  }
  // Waits until the play clock has reached `pos` seconds.
  long wait_pos(double pos, std::chrono::milliseconds timeout = std::chrono::seconds(20), std::size_t from = 0) {
    return wait("audio-progress", timeout, [pos](const json& p) { return p["pos"].get<double>() >= pos; }, from);
  }

  // The captured output so far: interleaved stereo float32 at capture_rate().
  std::vector<float> capture() const {
    std::ifstream f(capture_path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }
  static constexpr int capture_rate() { return 44'100; }

  App& app() { return app_; }
  bool ended() const { return ended_; }
  Recorder rec;

 private:
  // On the audio thread, in a listener: stays here while post_together posts.
  void hold_here() {
    if (std::this_thread::get_id() != audio_thread_id_.load()) return;
    std::unique_lock lock(hold_mutex_);
    if (!hold_wanted_) return;
    hold_wanted_ = false;
    holding_ = true;
    hold_cv_.notify_all();
    hold_cv_.wait(lock, [&] { return !holding_; });
  }

  std::filesystem::path capture_path_;
  std::atomic<std::thread::id> audio_thread_id_{};
  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  bool hold_wanted_ = false, holding_ = false;
  App app_{std::make_shared<FakeShell>(), nullptr};
  std::thread thread_;
  std::atomic<bool> ended_{false};
};

// ---- capture analysis --------------------------------------------------------------------------

// RMS of both channels over frames [from, to).
inline double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  to = std::min(to, s.size() / 2);
  if (to <= from) return 0;
  double sum = 0;
  for (std::size_t i = 2 * from; i < 2 * to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(2 * (to - from)));
}

// RMS per window of `window_ms`.
inline std::vector<double> window_levels(const std::vector<float>& s, int window_ms, int rate = 44'100) {
  const std::size_t w = std::size_t(rate) * window_ms / 1000;
  std::vector<double> out;
  for (std::size_t f = 0; f + w <= s.size() / 2; f += w) out.push_back(rms(s, f, f + w));
  return out;
}

// Amplitude of the component at `freq` (Goertzel on the left channel) over frames [from, to).
inline double tone_amplitude(const std::vector<float>& s, std::size_t from, std::size_t to, double freq, int rate = 44'100) {
  to = std::min(to, s.size() / 2);
  if (to <= from) return 0;
  const double w = 2 * M_PI * freq / rate, coeff = 2 * std::cos(w);
  double q1 = 0, q2 = 0;
  for (std::size_t f = from; f < to; ++f) {
    const double q0 = coeff * q1 - q2 + s[2 * f];
    q2 = q1;
    q1 = q0;
  }
  const double power = q1 * q1 + q2 * q2 - q1 * q2 * coeff;
  return 2 * std::sqrt(std::max(power, 0.0)) / double(to - from);
}

// Index of the first window from `from` whose level is above `threshold` (or -1).
inline long first_window_above(const std::vector<double>& levels, double threshold, std::size_t from = 0) {
  for (std::size_t i = from; i < levels.size(); ++i)
    if (levels[i] > threshold) return long(i);
  return -1;
}

}  // namespace vlq::test
