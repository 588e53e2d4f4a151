/*
 * Mixes the queued sources of every active sink into one stereo float buffer. On the output thread
 * each chunk first trades lists with the audio thread, then adds each sink's audio onto a zeroed
 * buffer. A new source travels from pending_ to queue_, and once spent through the local retired
 * list to the shared one that collect_garbage empties.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cstring>

namespace vlq::audio {

void Sink::append(std::unique_ptr<SampleSource> source) {
  std::lock_guard lock(pending_mutex_);
  pending_.push_back(std::move(source));
}

// The reserves let up to 16 entries be pushed in a pull without allocating. The scratch buffer
// holds one full stereo chunk, 2 * 4096 = 8192 floats.
Mixer::Mixer(int sample_rate) : sample_rate_(sample_rate) {
  active_.reserve(16);
  local_retired_sinks_.reserve(16);
  local_retired_sources_.reserve(16);
  scratch_.resize(2 * kChunkFrames);
}

std::shared_ptr<Sink> Mixer::create_sink() {
  auto sink = std::make_shared<Sink>();
  std::lock_guard lock(exchange_mutex_);
  added_.push_back(sink);
  return sink;
}

void Mixer::collect_garbage() {
  std::vector<std::shared_ptr<Sink>> sinks;
  std::vector<std::unique_ptr<SampleSource>> sources;
  {
    // Only the swaps run under the lock, so slow destructors can't make the output thread's
    // try_lock fail.
    std::lock_guard lock(exchange_mutex_);
    sinks.swap(retired_sinks_);
    sources.swap(retired_sources_);
  }
  // Destroyed here, on the audio thread, when the vectors go out of scope.
}

void Mixer::render(float* out, int frames) {
  // Devices that ask for more than one chunk at a time get it in pieces.
  while (frames > 0) {
    const int n = std::min(frames, kChunkFrames);
    render_chunk(out, n);
    out += 2 * n;
    frames -= n;
  }
}

void Mixer::render_chunk(float* out, int frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));

  {
    // When the lock is taken, new sinks and retired objects stay in their lists until a later
    // chunk gets it.
    std::unique_lock lock(exchange_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      for (auto& s : added_) active_.push_back(std::move(s));
      added_.clear();
      for (auto& s : local_retired_sinks_) retired_sinks_.push_back(std::move(s));
      local_retired_sinks_.clear();
      for (auto& s : local_retired_sources_) retired_sources_.push_back(std::move(s));
      local_retired_sources_.clear();
    }
  }

  for (std::size_t i = 0; i < active_.size();) {
    Sink& sink = *active_[i];
    if (sink.stopped()) {
      for (auto& src : sink.queue_) local_retired_sources_.push_back(std::move(src));
      sink.queue_.clear();
      local_retired_sinks_.push_back(std::move(active_[i]));
      active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Advanced before the pause check below, whose continue would otherwise revisit the same sink
    // forever. After an erase the index stays, since the next sink has moved into that slot.
    ++i;
    {
      std::unique_lock lock(sink.pending_mutex_, std::try_to_lock);
      if (lock.owns_lock()) {
        for (auto& src : sink.pending_) sink.queue_.push_back(std::move(src));
        sink.pending_.clear();
      }
    }
    const float target = sink.volume_.load(std::memory_order_relaxed);
    // The first pull adopts the volume directly, so a new sink doesn't fade in from 0.
    if (!sink.started_) {
      sink.applied_volume_ = target;
      sink.started_ = true;
    }
    if (sink.paused_.load(std::memory_order_relaxed)) continue;

    int done = 0;
    while (done < frames && !sink.queue_.empty()) {
      SampleSource& src = *sink.queue_.front();
      const int n = src.read(scratch_.data() + 2 * done, frames - done);
      done += n;
      // The next queued source fills the rest of the same chunk, so tracks follow each other
      // without a gap.
      if (src.ended()) {
        local_retired_sources_.push_back(std::move(sink.queue_.front()));
        sink.queue_.pop_front();
        continue;
      }
      if (n == 0) break;  // starved: the rest of this pull is silence
    }
    // Volume changes are ramped across one pull so that a step never clicks.
    const float from = sink.applied_volume_;
    // Going from 0 to 1 over 4 frames gives 0.25, 0.5, 0.75 and 1: the last frame lands on the
    // target.
    const float step = (target - from) / static_cast<float>(frames);
    for (int f = 0; f < done; ++f) {
      const float v = from + step * static_cast<float>(f + 1);
      out[2 * f] += scratch_[2 * f] * v;
      out[2 * f + 1] += scratch_[2 * f + 1] * v;
    }
    sink.applied_volume_ = target;
  }
}

}  // namespace vlq::audio
