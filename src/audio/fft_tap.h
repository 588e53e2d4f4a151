#pragma once
// The visualiser tap: sees every sample a chain plays (after the track's gain, before volume),
// mixes it down to mono, and at most every 20 ms turns a block of 1024 samples into a frame of
// 128 spectrum bytes. Frames are queued for the audio thread, which emits them as `audio-fft`;
// the output thread itself never takes a lock that another thread may hold for long. While no
// one draws the spectrum (the `listening` switch is off) the tap does no work at all.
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

// The tap's transform: fft_radix2 of a real block of 1024 samples, computing only the first 128
// bins, with its bit-reversal order and twiddle factors read from tables built once per process
// (each twiddle by the same single-precision recurrence fft_radix2 steps through), so every bin
// it answers is bit for bit fft_radix2's. `samples` (1024 values) becomes the transform's input
// in bit-reversed order; `re` and `im` (1024 each) are work arrays; bins 0..127 are left in
// re[0..127] and im[0..127].
void fft_1024_low_bins(const float* samples, const float* window, float* re, float* im);

// Whether someone draws the spectrum: shared by the engine (which sets it) and every tap.
using SpectrumSwitch = std::atomic<bool>;

class FftTap {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBlock = 1024;
  static constexpr std::size_t kBins = 128;

  // `listening` absent: always on.
  FftTap(std::shared_ptr<FftFrameQueue> queue, Clock::time_point (*now)() = &Clock::now,
         std::shared_ptr<const SpectrumSwitch> listening = nullptr);

  // Output thread. `interleaved` holds `frames` frames of `channels` samples.
  void push(const float* interleaved, int frames, int channels);

 private:
  void compute_frame();

  std::shared_ptr<FftFrameQueue> queue_;
  Clock::time_point (*now_)();
  std::shared_ptr<const SpectrumSwitch> listening_;
  Clock::time_point last_frame_;
  std::array<float, kBlock> re_{};
  std::array<float, kBlock> im_{};
  std::array<float, kBins> smoothed_{};
  std::array<float, kBlock> block_{};
  std::size_t block_len_ = 0;
};

}  // namespace vlq::audio
