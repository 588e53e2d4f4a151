#pragma once
// The playback layer: several sinks mixed onto one output stream. A sink is a queue of sources
// with its own volume, pause and stop. The audio thread creates sinks and changes them; the output
// thread pulls samples. The output thread never waits: it picks up changes with try_lock and hands
// whatever it lets go of back to the audio thread, which frees it (collect_garbage), so no decoder,
// network reader or allocation is torn down inside the output callback.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vlq::audio {

// A chain that produces interleaved stereo floats at the mixer's sample rate.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Output thread. Writes up to `frames` frames and returns how many it wrote. Fewer than asked
  // means no audio is waiting right now (the rest plays as silence) or the source has ended.
  virtual int read(float* out, int frames) = 0;
  // Output thread. True once the source will never produce another frame.
  virtual bool ended() const = 0;
};

class Sink {
 public:
  // Audio thread (any thread; the values are atomics).
  void set_volume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  float volume() const { return volume_.load(std::memory_order_relaxed); }
  void pause() { paused_.store(true, std::memory_order_relaxed); }
  void play() { paused_.store(false, std::memory_order_relaxed); }
  // Silences the sink at once; the mixer drops it at its next pull.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  // Audio thread. Queues a source after the ones already queued.
  void append(std::unique_ptr<SampleSource> source);

 private:
  friend class Mixer;
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopped_{false};

  std::mutex pending_mutex_;
  std::vector<std::unique_ptr<SampleSource>> pending_;  // guarded by pending_mutex_

  // output thread only
  std::deque<std::unique_ptr<SampleSource>> queue_;
  float applied_volume_ = 0.0f;  // the volume at the end of the last pull (ramped across a pull)
  bool started_ = false;
};

class Mixer {
 public:
  explicit Mixer(int sample_rate);
  int sample_rate() const { return sample_rate_; }

  // Audio thread. A new sink, playing, at volume 1.
  std::shared_ptr<Sink> create_sink();
  // Audio thread, once per cycle: frees the sinks and sources the output thread has let go of.
  void collect_garbage();

  // Output thread. Fills `frames` interleaved stereo frames.
  void render(float* out, int frames);

 private:
  static constexpr int kChunkFrames = 4096;
  void render_chunk(float* out, int frames);

  const int sample_rate_;

  std::mutex exchange_mutex_;  // the output thread only try_locks it
  std::vector<std::shared_ptr<Sink>> added_;                 // guarded by exchange_mutex_
  std::vector<std::shared_ptr<Sink>> retired_sinks_;         // guarded by exchange_mutex_
  std::vector<std::unique_ptr<SampleSource>> retired_sources_;  // guarded by exchange_mutex_

  // output thread only
  std::vector<std::shared_ptr<Sink>> active_;
  std::vector<std::shared_ptr<Sink>> local_retired_sinks_;
  std::vector<std::unique_ptr<SampleSource>> local_retired_sources_;
  std::vector<float> scratch_;
};

}  // namespace vlq::audio
