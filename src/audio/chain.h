#pragma once
// A playback chain: MP3 decoder -> 32-bit floats -> track gain -> visualiser tap -> conversion to
// the output's sample rate (SDL_AudioStream). It raises its end flag once every frame has played.
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/fft_tap.h"
#include "audio/mixer.h"
#include "audio/mp3_decoder.h"

namespace vlq::audio {

// What a chain has given the output so far, in frames at the output's rate: the frames it played,
// and the frames the output asked for while the chain had nothing decoded yet (its stream had not
// brought the bytes), which played as silence; and whether its latest pull ran short that way.
// Written by the output thread, read by the audio thread.
struct ChainFlow {
  std::atomic<std::uint64_t> played{0};
  std::atomic<std::uint64_t> starved{0};
  std::atomic<bool> starving{false};
};

struct ChainSettings {
  float gain = 1.0f;
  std::shared_ptr<EndFlag> end_flag;  // none for the live stream
  std::shared_ptr<FftFrameQueue> fft;
  int output_rate = 44'100;
  std::shared_ptr<const SpectrumSwitch> spectrum;  // the tap's switch; none: always on
  FftTap::Clock::time_point (*now)() = &FftTap::Clock::now;  // the tap's clock
  std::shared_ptr<ChainFlow> flow;                            // none: not counted
};

// Audio thread. `decoder` must know its format (in-memory, or a streamed decoder that probed
// Ready). Error text when the sample-rate converter cannot be made.
Expected<std::unique_ptr<SampleSource>> make_chain(std::unique_ptr<Mp3Decoder> decoder, ChainSettings settings);

}  // namespace vlq::audio
