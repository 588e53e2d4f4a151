#pragma once
// The visualiser tap: sees every sample a chain plays (after the track's gain, before volume),
// mixes it down to mono, and at most every 20 ms turns a block of 1024 samples into a frame of
// 128 spectrum bytes. Frames are queued for the audio thread, which emits them as `audio-fft`;
// the output thread itself never takes a lock that another thread may hold for long.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vlq::audio {

using FftFrame = std::array<std::uint8_t, 128>;

// Frames handed from output threads to the audio thread. Bounded; a frame that finds the queue
// busy or full is dropped (the next one follows 20 ms later).
class FftFrameQueue {
 public:
  void push(const FftFrame& frame);  // output thread; never waits
  std::vector<FftFrame> take();      // audio thread

 private:
  static constexpr std::size_t kCapacity = 32;
  std::mutex mutex_;
  std::vector<FftFrame> frames_;  // guarded by mutex_
};

// The end flag of a chain: set once by the output thread when the chain has run dry.
using EndFlag = std::atomic<bool>;

// Iterative radix-2 forward transform in place, unscaled; n must be a power of two.
void fft_radix2(float* re, float* im, std::size_t n);

class FftTap {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBlock = 1024;
  static constexpr std::size_t kBins = 128;

  FftTap(std::shared_ptr<FftFrameQueue> queue, Clock::time_point (*now)() = &Clock::now);

  // Output thread. `interleaved` holds `frames` frames of `channels` samples.
  void push(const float* interleaved, int frames, int channels);

 private:
  void compute_frame();

  std::shared_ptr<FftFrameQueue> queue_;
  Clock::time_point (*now_)();
  Clock::time_point last_frame_;
  std::array<float, kBlock> window_;
  std::array<float, kBlock> re_{};
  std::array<float, kBlock> im_{};
  std::array<float, kBins> smoothed_{};
  std::array<float, kBlock> block_{};
  std::size_t block_len_ = 0;
};

}  // namespace vlq::audio
