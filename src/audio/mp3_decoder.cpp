/*
 * Drives libmpg123 from one of two inputs: in-memory bytes that it pulls through the reader
 * callbacks, or a stream whose waiting bytes feed_some pushes in whenever the library asks for
 * more. An in-memory decoder knows its sample rate once built, while a streamed one learns it in
 * probe, which has to report Ready before decoding starts. Both then share decode, and only the
 * in-memory kind can seek.
 */
#include "audio/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vlq::audio {
namespace {

// A stream that shows no MP3 frame in its first 1 MiB is not an MP3 stream.
constexpr std::uint64_t kProbeLimitBytes = 1 << 20;
constexpr std::size_t kFeedChunk = 16 * 1024;

// Decoders may be built on several threads, so call_once makes the later ones wait until the
// library is set up.
void init_mpg123() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

mpg123_ssize_t memory_read(void* handle, void* buf, size_t count) {
  auto* m = static_cast<Mp3Decoder::Memory*>(handle);
  const auto& bytes = *m->bytes;
  // Clamping the cursor keeps the subtraction from wrapping. At the end this gives 0 bytes, which
  // mpg123 takes as end of file.
  const std::size_t left = bytes.size() - std::min(m->cursor, bytes.size());
  const std::size_t n = std::min(left, count);
  std::memcpy(buf, bytes.data() + m->cursor, n);
  m->cursor += n;
  return static_cast<mpg123_ssize_t>(n);
}

off_t memory_seek(void* handle, off_t offset, int whence) {
  auto* m = static_cast<Mp3Decoder::Memory*>(handle);
  const auto size = static_cast<off_t>(m->bytes->size());
  off_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<off_t>(m->cursor);
  else if (whence == SEEK_END) base = size;
  const off_t target = base + offset;
  // The end itself is a valid target, as a seek to SEEK_END with offset 0 needs. With 1000 bytes,
  // SEEK_END and -128 gives 872. A refused seek leaves the cursor where it was.
  if (target < 0 || target > size) return -1;
  m->cursor = static_cast<std::size_t>(target);
  return target;
}

// Nothing to free here: the decoder owns the Memory object.
void memory_cleanup(void*) {}

mpg123_handle* new_handle(std::string& error) {
  init_mpg123();
  int rc = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &rc);
  if (!mh) {
    error = mpg123_plain_strerror(rc);
    return nullptr;
  }
  // Gapless mode trims the encoder's delay and padding where the track's header frame declares
  // them.
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
  mpg123_param(mh, MPG123_RESYNC_LIMIT, 64 * 1024, 0.0);
  // Clears the accepted formats so that the loop below allows only stereo float, at each rate the
  // library supports. decode relies on this when it treats its output as pairs of floats.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);
  return mh;
}

}  // namespace

Mp3Decoder::Mp3Decoder() = default;

// This body runs before the members are destroyed, so memory_ still exists while mpg123 closes its
// reader.
Mp3Decoder::~Mp3Decoder() {
  if (mh_) {
    mpg123_close(mh_);
    mpg123_delete(mh_);
  }
}

Expected<std::unique_ptr<Mp3Decoder>> Mp3Decoder::from_memory(SharedBytes bytes) {
  std::unique_ptr<Mp3Decoder> d(new Mp3Decoder());
  std::string error;
  d->mh_ = new_handle(error);
  if (!d->mh_) return Error{error};
  if (!bytes || bytes->empty()) return Error{"no data to decode"};
  // Held on the heap because mpg123 keeps the raw pointer between calls, so its address must not
  // change.
  d->memory_ = std::make_unique<Memory>(Memory{std::move(bytes), 0});
  mpg123_replace_reader_handle(d->mh_, &memory_read, &memory_seek, &memory_cleanup);
  if (mpg123_open_handle(d->mh_, d->memory_.get()) != MPG123_OK) return Error{mpg123_strerror(d->mh_)};
  long rate = 0;
  int channels = 0, encoding = 0;
  // Parses up to the first frame, so data without usable audio fails here and not during playback.
  // Only MPG123_ERR has its details in the handle; other codes are translated directly.
  const int rc = mpg123_getformat(d->mh_, &rate, &channels, &encoding);
  if (rc != MPG123_OK) return Error{rc == MPG123_ERR ? mpg123_strerror(d->mh_) : mpg123_plain_strerror(rc)};
  d->rate_ = static_cast<int>(rate);
  return d;
}

Expected<std::unique_ptr<Mp3Decoder>> Mp3Decoder::from_stream(std::unique_ptr<StreamInput> input) {
  std::unique_ptr<Mp3Decoder> d(new Mp3Decoder());
  std::string error;
  d->mh_ = new_handle(error);
  if (!d->mh_) return Error{error};
  // Opening reads nothing from the input, so rate_ stays 0 until probe finds a frame.
  if (mpg123_open_feed(d->mh_) != MPG123_OK) return Error{mpg123_strerror(d->mh_)};
  d->stream_ = std::move(input);
  d->feed_buffer_.resize(kFeedChunk);
  return d;
}

std::optional<std::uint64_t> Mp3Decoder::declared_length() const {
  return stream_ ? stream_->declared_length() : std::nullopt;
}

// False means only that no byte is waiting now; callers ask drained() to tell a pause from the
// end. mpg123 copies what it is fed, so the buffer can be reused at once.
bool Mp3Decoder::feed_some() {
  const std::size_t n = stream_->read(feed_buffer_.data(), feed_buffer_.size());
  if (n == 0) return false;
  mpg123_feed(mh_, feed_buffer_.data(), n);
  probe_fed_bytes_ += n;
  return true;
}

Mp3Decoder::Probe Mp3Decoder::probe() {
  if (!stream_ || rate_ > 0) return Probe::Ready;
  for (;;) {
    long rate = 0;
    int channels = 0, encoding = 0;
    const int rc = mpg123_getformat(mh_, &rate, &channels, &encoding);
    if (rc == MPG123_OK) {
      rate_ = static_cast<int>(rate);
      return Probe::Ready;
    }
    if (rc != MPG123_NEED_MORE) {
      probe_error_ = rc == MPG123_ERR ? mpg123_strerror(mh_) : mpg123_plain_strerror(rc);
      return Probe::Failed;
    }
    // Checked before feeding, so the total can pass the limit by one chunk: after 64 full chunks
    // it equals 1 MiB, and a 65th still goes in.
    if (probe_fed_bytes_ > kProbeLimitBytes) {
      probe_error_ = "no MP3 frame found in the stream";
      return Probe::Failed;
    }
    if (!feed_some()) {
      // A stream that ended normally and one that failed both end up drained; the error text
      // separates a body without MP3 audio from a failed request.
      if (stream_->drained()) {
        const auto e = stream_->phase() == StreamInput::Phase::Failed ? stream_->error() : std::string();
        probe_error_ = e.empty() ? "no MP3 frame found in the stream" : e;
        probe_failed_in_input_ = !e.empty();
        return Probe::Failed;
      }
      return Probe::NeedMore;
    }
  }
}

// Needs a known rate, so a streamed decoder gives nothing before probe is Ready. 441000 samples at
// 44100 Hz make 10 seconds.
std::optional<double> Mp3Decoder::length_seconds() {
  if (!mh_ || rate_ <= 0) return std::nullopt;
  if (memory_) mpg123_scan(mh_);  // returns to where it was
  off_t samples = mpg123_length(mh_);
  if (samples <= 0 && stream_) {
    const auto size = stream_->declared_length();
    // The bound keeps the cast valid even where off_t has 32 bits. The size lets mpg123 estimate a
    // length from the bitrate.
    if (size && *size > 0 && *size <= static_cast<std::uint64_t>(INT32_MAX)) {
      mpg123_set_filesize(mh_, static_cast<off_t>(*size));
      samples = mpg123_length(mh_);
    }
  }
  if (samples <= 0) return std::nullopt;
  return static_cast<double>(samples) / rate_;
}

int Mp3Decoder::decode(float* out, int max_frames, DecodeStatus& status) {
  status = DecodeStatus::Ok;
  constexpr std::size_t frame_bytes = sizeof(float) * kDecodedChannels;
  int frames = 0;
  while (frames < max_frames) {
    std::size_t done = 0;
    const int rc = mpg123_read(mh_, reinterpret_cast<unsigned char*>(out + frames * kDecodedChannels),
                               static_cast<std::size_t>(max_frames - frames) * frame_bytes, &done);
    // Counted before the result code is examined, because a call can deliver audio along with a
    // code other than OK. A stereo frame takes 8 bytes, so 4096 bytes are 512 frames.
    frames += static_cast<int>(done / frame_bytes);
    if (rc == MPG123_OK) continue;
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(mh_, &rate, &channels, &encoding);
      const bool changed = static_cast<int>(rate) != rate_;
      rate_ = static_cast<int>(rate);
      // Frames already written belong to the old rate, so they are returned alone and one buffer
      // never mixes rates. With none written, decoding goes on at the new rate, and the caller
      // sees it in sample_rate() afterwards.
      if (changed && frames > 0) return frames;
      continue;
    }
    if (rc == MPG123_NEED_MORE && stream_) {
      if (feed_some()) continue;
      // Bytes that arrive just after the empty read leave the stream undrained, so the result is
      // Starved and the next call picks them up.
      status = stream_->drained() ? DecodeStatus::End : DecodeStatus::Starved;
      return frames;
    }
    // MPG123_DONE, or an error the decoder cannot get past: the track ends here.
    status = DecodeStatus::End;
    return frames;
  }
  return frames;
}

// An empty result means success.
std::optional<std::string> Mp3Decoder::seek_to(double seconds) {
  if (!memory_) return "the stream cannot seek";
  if (!std::isfinite(seconds) || seconds < 0) return "invalid position";
  // Walks all frames first, so the seek works from exact frame positions and not from an estimate.
  mpg123_scan(mh_);
  // Clamped so that no position, however large, overflows the sample offset.
  const double wanted = seconds * rate_;
  // 2.5 seconds at 44100 Hz is sample 110250. The cap stays below the 64-bit maximum of about
  // 9.2e18.
  const off_t sample = wanted > 0 ? static_cast<off_t>(std::min(wanted, 4.0e18)) : 0;
  const off_t rc = mpg123_seek(mh_, sample, SEEK_SET);
  if (rc < 0) return std::string(mpg123_strerror(mh_));
  return std::nullopt;
}

}  // namespace vlq::audio
