/*
 * Turns played samples into spectrum bytes. The tap mixes them to mono in blocks of 1024; a block
 * that is due is windowed, transformed, scaled and smoothed, and the frame goes into a bounded
 * queue that another thread empties. The tables of the fast transform are filled by the same
 * twiddle recurrence, in the same order, as the general transform uses, so a change to the
 * arithmetic of one must be made in the other too.
 */
#include "audio/fft_tap.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vlq::audio {

void FftFrameQueue::push(const FftFrame& frame) {
  // If take holds the lock at this moment the frame is given up, because the output thread must
  // not wait.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || frames_.size() >= kCapacity) return;
  frames_.push_back(frame);
}

std::vector<FftFrame> FftFrameQueue::take() {
  std::vector<FftFrame> out;
  // Allocated before locking. The swap then leaves the queue an empty vector with room for 32
  // frames, so later pushes need no allocation.
  out.reserve(kCapacity);
  std::lock_guard lock(mutex_);
  out.swap(frames_);
  frames_.reserve(kCapacity);
  return out;
}

void fft_radix2(float* re, float* im, std::size_t n) {
  if (n <= 1) return;
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  for (std::size_t i = 0; i < n; ++i) {
    // j is i with its bits mirrored: for n = 8, i = 1 (001) gives j = 4 (100).
    std::size_t j = 0;
    for (unsigned b = 0; b < bits; ++b)
      if (i & (std::size_t{1} << b)) j |= std::size_t{1} << (bits - 1 - b);
    // Swaps each pair once; without the test, i = 4 would undo the swap made at i = 1.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const float theta = -2.0f * static_cast<float>(M_PI) / static_cast<float>(len);
    const float wr_step = std::cos(theta), wi_step = std::sin(theta);
    for (std::size_t start = 0; start < n; start += len) {
      float wr = 1.0f, wi = 0.0f;
      for (std::size_t j = 0; j < len / 2; ++j) {
        const std::size_t a = start + j, b = a + len / 2;
        const float tr = wr * re[b] - wi * im[b];
        const float ti = wr * im[b] + wi * re[b];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        // Kept aside because the next line still needs the old wr.
        const float next_wr = wr * wr_step - wi * wi_step;
        wi = wr * wi_step + wi * wr_step;
        wr = next_wr;
      }
    }
  }
}

namespace {

// Tables of the 1024-point transform, built once per process.
struct Fft1024Tables {
  static constexpr std::size_t n = FftTap::kBlock;
  std::array<std::uint16_t, n> bit_reversed{};
  // Twiddles of stage L (L = 4 … 1024) at [L/2 - 2 + j], j < L/2, in the order fft_radix2 steps
  // through them.
  std::array<float, n - 2> wr{}, wi{};
  std::array<float, n> window{};  // Hann, denominator 1023

  Fft1024Tables() {
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = 0;
      for (unsigned b = 0; b < 10; ++b)
        if (i & (std::size_t{1} << b)) j |= std::size_t{1} << (9 - b);
      bit_reversed[i] = static_cast<std::uint16_t>(j);
    }
    for (std::size_t len = 4; len <= n; len <<= 1) {
      const float theta = -2.0f * static_cast<float>(M_PI) / static_cast<float>(len);
      const float wr_step = std::cos(theta), wi_step = std::sin(theta);
      float r = 1.0f, i = 0.0f;
      for (std::size_t j = 0; j < len / 2; ++j) {
        // Stage len has len / 2 twiddles, packed behind those of the shorter stages: len 4 fills 0
        // and 1, len 8 fills 2 to 5, and len 1024 ends at 1021, the last slot.
        wr[len / 2 - 2 + j] = r;
        wi[len / 2 - 2 + j] = i;
        const float next_r = r * wr_step - i * wi_step;
        i = r * wi_step + i * wr_step;
        r = next_r;
      }
    }
    for (std::size_t i = 0; i < n; ++i)
      window[i] = 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / 1023.0f));
  }
};

const Fft1024Tables& fft_tables() {
  static const Fft1024Tables tables;
  return tables;
}

}  // namespace

void fft_1024_low_bins(const float* samples, const float* window, float* re, float* im) {
  const auto& t = fft_tables();
  constexpr std::size_t n = FftTap::kBlock, kept = FftTap::kBins;
  // Windowed input in bit-reversed order. The first stage's twiddle is exactly 1 and every
  // imaginary part is still zero, so it reduces to sums and differences of real parts.
  for (std::size_t i = 0; i < n; ++i) re[t.bit_reversed[i]] = samples[i] * window[i];
  for (std::size_t a = 0; a < n; a += 2) {
    const float x = re[a], y = re[a + 1];
    re[a] = x + y;
    re[a + 1] = x - y;
    im[a] = 0.0f;
    im[a + 1] = 0.0f;
  }
  for (std::size_t len = 4; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    const float* wr = &t.wr[half - 2];
    const float* wi = &t.wi[half - 2];
    // First true at len 256, where half is 128. The upper half of each block is then left stale,
    // which does no harm because later stages read only the first 128 elements of each half.
    if (half >= kept) {
      // Only bins below `kept` are wanted. From here on they depend only on the first `kept`
      // elements of each block, so only those sums are formed.
      for (std::size_t start = 0; start < n; start += len) {
        for (std::size_t j = 0; j < kept; ++j) {
          const std::size_t a = start + j, b = a + half;
          re[a] += wr[j] * re[b] - wi[j] * im[b];
          im[a] += wr[j] * im[b] + wi[j] * re[b];
        }
      }
      continue;
    }
    for (std::size_t start = 0; start < n; start += len) {
      for (std::size_t j = 0; j < half; ++j) {
        const std::size_t a = start + j, b = a + half;
        const float tr = wr[j] * re[b] - wi[j] * im[b];
        const float ti = wr[j] * im[b] + wi[j] * re[b];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

FftTap::FftTap(std::shared_ptr<FftFrameQueue> queue, Clock::time_point (*now)(),
               std::shared_ptr<const SpectrumSwitch> listening)
    : queue_(std::move(queue)), now_(now), listening_(std::move(listening)), last_frame_(now()) {
  // Builds the tables now, so the first block on the output thread does not pay for it.
  fft_tables();
}

// A partly filled block is kept between calls, so blocks need not line up with the caller's
// buffers.
void FftTap::push(const float* interleaved, int frames, int channels) {
  if (listening_ && !listening_->load(std::memory_order_relaxed)) {
    block_len_ = 0;  // a spectrum drawn again later starts on a fresh block
    return;
  }
  if (channels < 1) channels = 1;
  const float inv = 1.0f / static_cast<float>(channels);
  for (int f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    block_[block_len_++] = sum * inv;
    if (block_len_ == kBlock) {
      const auto now = now_();
      // A block that completes less than 20 ms after the last frame is dropped unanalysed.
      if (now - last_frame_ >= std::chrono::milliseconds(20)) {
        last_frame_ = now;
        compute_frame();
      }
      block_len_ = 0;
    }
  }
}

void FftTap::compute_frame() {
  fft_1024_low_bins(block_.data(), fft_tables().window.data(), re_.data(), im_.data());
  FftFrame frame;
  for (std::size_t k = 0; k < kBins; ++k) {
    float m = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]) * 0.03515625f;
    m = std::clamp(m, 0.0f, 1.0f);
    // Moves 60% of the way to the new magnitude with each analysed block: a steady 1 after silence
    // gives 0.6, 0.84, 0.936, which become the bytes 153, 214, 238.
    smoothed_[k] = 0.4f * smoothed_[k] + 0.6f * m;
    frame[k] = static_cast<std::uint8_t>(std::clamp(smoothed_[k] * 255.0f, 0.0f, 255.0f));
  }
  if (queue_) queue_->push(frame);
}

}  // namespace vlq::audio
