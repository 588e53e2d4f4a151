/*
 * Produces a track's stereo samples at the output rate. Each read first empties the sample-rate
 * converter and, when that holds no whole frame, decodes another block, applies the gain, shows it
 * to the spectrum tap and feeds it to the converter. A read may return fewer frames than asked,
 * either because the decoder is starved or because the track is over; ended() tells the two apart.
 * The counters and the end flag are atomics shared through the settings.
 */
#include "audio/chain.h"

#include <SDL.h>

#include <vector>

namespace vlq::audio {
namespace {

// One spectrum block per decode step: the output pulls about one block per callback, so the tap
// sees blocks complete at the pace they are played, not two at once.
constexpr int kDecodeFrames = static_cast<int>(FftTap::kBlock);
// Two floats of 4 bytes: 8 bytes per stereo frame.
constexpr int kStereoFrameBytes = static_cast<int>(sizeof(float)) * 2;

class TrackChain final : public SampleSource {
 public:
  TrackChain(std::unique_ptr<Mp3Decoder> decoder, ChainSettings settings, SDL_AudioStream* converter)
      : decoder_(std::move(decoder)),
        settings_(std::move(settings)),
        tap_(settings_.fft, settings_.now, settings_.spectrum),
        converter_(converter),
        converter_rate_(decoder_->sample_rate()),
        decoded_(static_cast<std::size_t>(kDecodeFrames) * kDecodedChannels) {}

  ~TrackChain() override {
    if (converter_) SDL_FreeAudioStream(converter_);
  }

  int read(float* out, int frames) override {
    int got = 0;
    bool starved = false;
    while (got < frames) {
      const int available = SDL_AudioStreamAvailable(converter_);
      if (available >= kStereoFrameBytes) {
        // Whole frames only: with 20 bytes available and 100 frames missing, 20 / 8 gives 2
        // frames, so 16 bytes are taken.
        const int want = std::min(available / kStereoFrameBytes, frames - got) * kStereoFrameBytes;
        const int n = SDL_AudioStreamGet(converter_, out + 2 * got, want);
        if (n <= 0) break;
        got += n / kStereoFrameBytes;
        continue;
      }
      if (ended_) break;
      // Reached only when the flushed converter is empty, so the end is reported after the last
      // sample was handed out. If 300 frames remain and 512 are asked, this read returns 300 and
      // sets the flag; if exactly 512 remain, the next read does.
      if (decoder_done_) {
        ended_ = true;
        if (settings_.end_flag) settings_.end_flag->store(true, std::memory_order_relaxed);
        break;
      }
      DecodeStatus status = DecodeStatus::Ok;
      const int n = decoder_->decode(decoded_.data(), kDecodeFrames, status);
      if (n > 0) {
        const float gain = settings_.gain;
        // The gain comes before the tap, so the spectrum follows the level that leaves the chain.
        if (gain != 1.0f)
          for (int i = 0; i < n * kDecodedChannels; ++i) decoded_[static_cast<std::size_t>(i)] *= gain;
        tap_.push(decoded_.data(), n, kDecodedChannels);
        SDL_AudioStreamPut(converter_, decoded_.data(), n * kStereoFrameBytes);
      }
      if (decoder_->sample_rate() != converter_rate_) switch_rate();
      if (status == DecodeStatus::End) {
        // Without the flush the converter could keep back the tail of its input, and the track
        // would lose its last samples.
        SDL_AudioStreamFlush(converter_);
        decoder_done_ = true;
        continue;
      }
      if (status == DecodeStatus::Starved && n == 0) {  // nothing waiting: silence for now
        starved = true;
        break;
      }
    }
    // With 512 frames asked and 200 delivered before starving, played grows by 200 and starved by
    // 312. A short read at the track's end adds nothing to starved.
    if (ChainFlow* flow = settings_.flow.get()) {
      flow->played.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
      if (starved) flow->starved.fetch_add(static_cast<std::uint64_t>(frames - got), std::memory_order_relaxed);
      flow->starving.store(starved, std::memory_order_relaxed);
    }
    return got;
  }

  bool ended() const override { return ended_; }

 private:
  // A stream whose sample rate changes (a live stream between programmes) gets a new converter;
  // the few milliseconds the old one still held are dropped.
  void switch_rate() {
    SDL_AudioStream* next = SDL_NewAudioStream(AUDIO_F32SYS, 2, decoder_->sample_rate(), AUDIO_F32SYS, 2,
                                               settings_.output_rate);
    // The old converter and its rate stay in place, so the next decode step tries the switch
    // again.
    if (!next) return;
    SDL_FreeAudioStream(converter_);
    converter_ = next;
    converter_rate_ = decoder_->sample_rate();
  }

  // The order of these members matters: the constructor builds the tap from settings_ and reads
  // the rate from decoder_, so both must be initialised first.
  std::unique_ptr<Mp3Decoder> decoder_;
  ChainSettings settings_;
  FftTap tap_;
  SDL_AudioStream* converter_;
  int converter_rate_;
  std::vector<float> decoded_;
  bool decoder_done_ = false;
  bool ended_ = false;
};

}  // namespace

Expected<std::unique_ptr<SampleSource>> make_chain(std::unique_ptr<Mp3Decoder> decoder, ChainSettings settings) {
  SDL_AudioStream* converter =
      SDL_NewAudioStream(AUDIO_F32SYS, 2, decoder->sample_rate(), AUDIO_F32SYS, 2, settings.output_rate);
  if (!converter) return Error{std::string("sample-rate converter: ") + SDL_GetError()};
  return std::unique_ptr<SampleSource>(new TrackChain(std::move(decoder), std::move(settings), converter));
}

}  // namespace vlq::audio
