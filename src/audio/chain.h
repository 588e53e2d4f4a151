#pragma once
// A playback chain: MP3 decoder -> 32-bit floats -> track gain -> visualiser tap -> conversion to
// the output's sample rate (SDL_AudioStream). It raises its end flag once every frame has played.
#include <memory>

#include "audio/fft_tap.h"
#include "audio/mixer.h"
#include "audio/mp3_decoder.h"

namespace vlq::audio {

struct ChainSettings {
  float gain = 1.0f;
  std::shared_ptr<EndFlag> end_flag;  // none for the live stream
  std::shared_ptr<FftFrameQueue> fft;
  int output_rate = 44'100;
  std::shared_ptr<const SpectrumSwitch> spectrum;  // the tap's switch; none: always on
  FftTap::Clock::time_point (*now)() = &FftTap::Clock::now;  // the tap's clock
};

// Audio thread. `decoder` must know its format (in-memory, or a streamed decoder that probed
// Ready). Error text when the sample-rate converter cannot be made.
Expected<std::unique_ptr<SampleSource>> make_chain(std::unique_ptr<Mp3Decoder> decoder, ChainSettings settings);

}  // namespace vlq::audio
