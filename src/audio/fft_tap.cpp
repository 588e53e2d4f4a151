#include "audio/fft_tap.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vlq::audio {

void FftFrameQueue::push(const FftFrame& frame) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || frames_.size() >= kCapacity) return;
  frames_.push_back(frame);
}

std::vector<FftFrame> FftFrameQueue::take() {
  std::vector<FftFrame> out;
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
    std::size_t j = 0;
    for (unsigned b = 0; b < bits; ++b)
      if (i & (std::size_t{1} << b)) j |= std::size_t{1} << (bits - 1 - b);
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
        const float next_wr = wr * wr_step - wi * wi_step;
        wi = wr * wi_step + wi * wr_step;
        wr = next_wr;
      }
    }
  }
}

FftTap::FftTap(std::shared_ptr<FftFrameQueue> queue, Clock::time_point (*now)())
    : queue_(std::move(queue)), now_(now), last_frame_(now()) {
  for (std::size_t i = 0; i < kBlock; ++i)
    window_[i] = 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / 1023.0f));
}

void FftTap::push(const float* interleaved, int frames, int channels) {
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
  for (std::size_t i = 0; i < kBlock; ++i) {
    re_[i] = block_[i] * window_[i];
    im_[i] = 0.0f;
  }
  fft_radix2(re_.data(), im_.data(), kBlock);
  FftFrame frame;
  for (std::size_t k = 0; k < kBins; ++k) {
    float m = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]) * 0.03515625f;
    m = std::clamp(m, 0.0f, 1.0f);
    smoothed_[k] = 0.4f * smoothed_[k] + 0.6f * m;
    frame[k] = static_cast<std::uint8_t>(std::clamp(smoothed_[k] * 255.0f, 0.0f, 255.0f));
  }
  if (queue_) queue_->push(frame);
}

}  // namespace vlq::audio
