#pragma once
// MP3 decoding over libmpg123, always to interleaved stereo 32-bit floats (a mono track is
// spread over both channels). Two inputs: shared bytes in memory (seekable, read through reader
// callbacks) or a StreamInput in feed mode (forward only; decoding never waits for the network).
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/expected.h"
#include "audio/http_input.h"

struct mpg123_handle_struct;

namespace vlq::audio {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr int kDecodedChannels = 2;

enum class DecodeStatus { Ok, Starved, End };

class Mp3Decoder {
 public:
  // Builds a decoder over bytes in memory and reads the first frame's format. Any thread.
  static Expected<std::unique_ptr<Mp3Decoder>> from_memory(SharedBytes bytes);
  // Builds a feed-mode decoder over a stream; call probe() until it is ready. Audio thread.
  static Expected<std::unique_ptr<Mp3Decoder>> from_stream(std::unique_ptr<StreamInput> input);
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  enum class Probe { Ready, NeedMore, Failed };
  // Streamed decoders: feeds the bytes waiting in the stream until the format is known. Never
  // blocks. Failed leaves the reason in probe_error(). In-memory decoders are always Ready.
  Probe probe();
  const std::string& probe_error() const { return probe_error_; }
  // True when the probe failed because the stream itself failed (no answer, HTTP error).
  bool probe_failed_in_input() const { return probe_failed_in_input_; }

  // Decodes up to `max_frames` stereo frames into `out`. Starved: the stream has no bytes waiting
  // right now; End: no more audio. Stops early when the sample rate changes (check sample_rate()).
  // One thread at a time (the output thread once the chain plays).
  int decode(float* out, int max_frames, DecodeStatus& status);

  int sample_rate() const { return rate_; }

  // In-memory decoders: moves to `seconds` from the start. Error text on failure.
  std::optional<std::string> seek_to(double seconds);

  // The declared length of the streamed input's response (streamed decoders only).
  std::optional<std::uint64_t> declared_length() const;

  // The track's length in seconds as its audio tells it: counted over the whole of an in-memory
  // track; for a stream from its header frame, or else estimated from its bitrate and declared
  // length. None when it cannot be told. The thread that owns the decoder, before it plays.
  std::optional<double> length_seconds();

  struct Memory {
    SharedBytes bytes;
    std::size_t cursor = 0;
  };

 private:
  Mp3Decoder();
  bool feed_some();

  mpg123_handle_struct* mh_ = nullptr;
  std::unique_ptr<Memory> memory_;          // in-memory input
  std::unique_ptr<StreamInput> stream_;     // streamed input
  std::vector<std::uint8_t> feed_buffer_;
  std::uint64_t probe_fed_bytes_ = 0;
  std::string probe_error_;
  bool probe_failed_in_input_ = false;
  int rate_ = 0;
};

}  // namespace vlq::audio
