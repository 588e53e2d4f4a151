// Unit tests of the engine's parts that need no output device and no network.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "audio/audio_thread.h"
#include "audio/chain.h"
#include "audio/engine_log.h"
#include "audio/fft_tap.h"
#include "audio/http_input.h"
#include "audio/mixer.h"
#include "audio/mp3_decoder.h"
#include "audio/seek_worker.h"
#include "core/channel.h"

namespace vlq::audio {
namespace {

std::string fixture(const std::string& name) {
  return std::string(VLQ_AUDIO_FIXTURES) + "/" + name;
}

SharedBytes read_fixture(const std::string& name) {
  // A file that cannot be opened gives an empty buffer and no error here, so a missing fixture
  // shows up later, in the test that uses the bytes.
  std::ifstream f(fixture(name), std::ios::binary);
  return std::make_shared<const std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(f)),
                                                           std::istreambuf_iterator<char>());
}

// One leading plus is allowed. The largest 64-bit value still parses, and one more gives nullopt
// instead of wrapping round to 0.
TEST(DeclaredLength, ParsesOnlyPlainUnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"4 2", std::nullopt},
      {"++4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_declared_length(c.text), c.expected) << c.text;
}

// A finished seek ends the audio thread's pause at once: the worker calls the command channel's
// waker, so the receiver's wait returns long before its timeout, with the result ready to take.
TEST(SeekWorker, AResultWakesTheWaitingReceiver) {
  auto [tx, rx] = make_channel<int>();
  SeekWorker worker(std::nullopt);
  // The waker is set before the work is submitted, so that a seek which finishes quickly already
  // has someone to wake.
  worker.set_waker(rx.waker());
  const auto t0 = std::chrono::steady_clock::now();
  // The file's bytes go along with the request, so the seek does not depend on anything answering
  // at this URL.
  worker.submit(7, "http://127.0.0.1:9/tone440_long.mp3", 1.0, read_fixture("tone440_long.mp3"));
  rx.wait_for(std::chrono::seconds(60));
  // The 30 s bound lies well below the 60 s timeout: a lost wake would make the wait run to its
  // end and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  auto results = worker.take_results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].request_id, 7u);
  EXPECT_TRUE(results[0].error_code.empty()) << results[0].error_code;
  // The wake is used up: the next wait lasts until its timeout or a message.
  const auto t1 = std::chrono::steady_clock::now();
  rx.wait_for(std::chrono::milliseconds(50));
  // The bound is 10 ms below the timeout, which leaves slack for coarse timers while still
  // catching a wake that was left over.
  EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(40));
}

TEST(UrlForLog, DropsQueryAndFragment) {
  // The query can carry a signature, as sig does here, which must not reach the log.
  EXPECT_EQ(url_for_log("https://h/t/1.mp3?sig=secret&exp=1"), "https://h/t/1.mp3");
  EXPECT_EQ(url_for_log("https://h/t/1.mp3#x"), "https://h/t/1.mp3");
  EXPECT_EQ(url_for_log("http://127.0.0.1:8020/stream"), "http://127.0.0.1:8020/stream");
}

// ---- coalescing --------------------------------------------------------------------------------

std::string describe(const AudioCommand& c) {
  // Names a command by its kind and, where it has one, its URL, so that batches can be compared as
  // plain strings. Kinds without a branch give "other".
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Play>) return "Play " + m.url;
        if constexpr (std::is_same_v<T, Seek>) return "Seek " + m.url;
        if constexpr (std::is_same_v<T, PreloadNext>) return "PreloadNext " + m.url;
        if constexpr (std::is_same_v<T, CrossfadeTo>) return "CrossfadeTo " + m.url;
        if constexpr (std::is_same_v<T, Stop>) return "Stop";
        if constexpr (std::is_same_v<T, Pause>) return "Pause";
        return "other";
      },
      c);
}

// Of each of the three kinds the last command survives at its own place, and the other commands
// keep their order. Play A, Stop, Play B therefore becomes Stop, Play B. The number in a log line
// counts the dropped commands, not the batch: three plays report 2. A kind with nothing dropped
// logs nothing.
TEST(Coalesce, KeepsNewestPlaySeekAndPreloadInOrder) {
  struct Case {
    const char* name;
    std::vector<AudioCommand> batch;
    std::vector<std::string> kept;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases;
  cases.push_back({"three plays", {Play{1, 0, "A"}, Play{1, 0, "B"}, Play{1, 0, "C"}}, {"Play C"},
                   {"[VLQv1.0.5] Coalesced 2 Play(s)"}});
  cases.push_back({"stop between plays", {Play{1, 0, "A"}, Stop{}, Play{1, 0, "B"}}, {"Stop", "Play B"},
                   {"[VLQv1.0.5] Coalesced 1 Play(s)"}});
  cases.push_back({"seeks around a pause", {Seek{1, 1, "x"}, Pause{}, Seek{2, 2, "y"}}, {"Pause", "Seek y"},
                   {"[VLQv1.0.5] Coalesced 1 Seek(s)"}});
  cases.push_back({"preloads around a crossfade",
                   {PreloadNext{0, "A"}, CrossfadeTo{1, 0, "A"}, PreloadNext{0, "B"}},
                   {"CrossfadeTo A", "PreloadNext B"},
                   {"[VLQv1.0.5] Coalesced 1 PreloadNext(s)"}});
  cases.push_back({"one of each", {Play{1, 0, "A"}, Seek{1, 1, "A"}}, {"Play A", "Seek A"}, {}});
  cases.push_back({"all three kinds",
                   {Play{1, 0, "A"}, Play{1, 0, "B"}, Seek{1, 1, "s"}, Seek{1, 2, "t"}, PreloadNext{0, "p"},
                    PreloadNext{0, "q"}},
                   {"Play B", "Seek t", "PreloadNext q"},
                   {"[VLQv1.0.5] Coalesced 1 Play(s)", "[VLQv1.0.5] Coalesced 1 Seek(s)",
                    "[VLQv1.0.5] Coalesced 1 PreloadNext(s)"}});
  // Not const, because coalescing edits the batch in place.
  for (auto& c : cases) {
    std::vector<std::string> lines;
    engine_log::set_observer([&](engine_log::Stream, const std::string& l) { lines.push_back(l); });
    coalesce_audio_commands(c.batch);
    // The observer holds a reference to `lines`, so it must be removed before this pass of the
    // loop ends and `lines` is destroyed.
    engine_log::set_observer({});
    std::vector<std::string> kept;
    for (const auto& m : c.batch) kept.push_back(describe(m));
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// ---- spectrum ----------------------------------------------------------------------------------

TEST(Fft, MatchesTheDirectTransform) {
  constexpr std::size_t n = 64;
  std::vector<float> re(n), im(n, 0.0f);
  // Two sines that do not fit the block evenly and a sawtooth spread energy over many bins, so a
  // misplaced bin or a wrong sign shows.
  for (std::size_t i = 0; i < n; ++i) re[i] = std::sin(0.3f * i) + 0.25f * std::cos(1.7f * i) + (i % 5) * 0.1f;
  std::vector<std::complex<double>> direct(n);
  // The defining sum in double precision, forward and without scaling; fft_radix2 has to agree on
  // both the sign of the exponent and the missing 1/n factor.
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t m = 0; m < n; ++m) direct[k] += double(re[m]) * std::polar(1.0, -2 * M_PI * double(k * m) / n);
  // Works in place: `re` and `im` hold the spectrum afterwards, so the direct sum has to be
  // computed first.
  fft_radix2(re.data(), im.data(), n);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(re[k], direct[k].real(), 1e-3) << k;
    EXPECT_NEAR(im[k], direct[k].imag(), 1e-3) << k;
  }
}

// A hand-driven clock for the tap. The value is shared by the tests that use it and is only ever
// moved forward, so they rely on time differences, not on a starting value.
std::chrono::steady_clock::time_point fake_now_value;
std::chrono::steady_clock::time_point fake_now() { return fake_now_value; }

struct TapRig {
  // Declared before `tap`, because members are initialised in this order and the tap is built from
  // the queue.
  std::shared_ptr<FftFrameQueue> queue = std::make_shared<FftFrameQueue>();
  FftTap tap{queue, &fake_now};
  // Pushes one block of 1024 stereo frames of `f(i)` after advancing the clock by `ms`.
  void block(int ms, const std::function<float(int)>& f) {
    fake_now_value += std::chrono::milliseconds(ms);
    std::vector<float> s(2048);
    // Both channels get the same sample, so the mono signal being analysed is f(i) itself.
    for (int i = 0; i < 1024; ++i) s[2 * i] = s[2 * i + 1] = f(i);
    tap.push(s.data(), 1024, 2);
  }
};

TEST(FftTap, SineAtBinTenFillsItsBinsAndSilenceDecays) {
  TapRig r;
  // Exactly ten periods per block, so the tone sits in the centre of bin 10 and the window spreads
  // it to bins 9 and 11 alone.
  const auto sine = [](int i) { return float(std::sin(2 * M_PI * 10 * i / 1024.0)); };
  r.block(25, sine);
  auto frames = r.queue->take();
  ASSERT_EQ(frames.size(), 1u);
  // All three magnitudes are clamped to 1, and the first smoothing step from zero gives 0.6 * 255
  // = 153.
  EXPECT_EQ(frames[0][9], 153);
  EXPECT_EQ(frames[0][10], 153);
  EXPECT_EQ(frames[0][11], 153);
  EXPECT_EQ(frames[0][8], 0);
  EXPECT_EQ(frames[0][12], 0);
  EXPECT_EQ(frames[0][40], 0);
  // Repeated blocks bring the smoothed value up to 1, so that the decay below starts from 255.
  for (int i = 0; i < 40; ++i) r.block(25, sine);
  ASSERT_EQ(r.queue->take().back()[10], 255);
  std::vector<int> decay;
  for (int i = 0; i < 3; ++i) {
    r.block(25, [](int) { return 0.0f; });
    decay.push_back(r.queue->take().back()[10]);
  }
  // Silence leaves 0.4 of the value each time: 102, then 40.8 and 16.32, which are cut to 40 and
  // 16. The smoothed value keeps its fraction; only the byte is truncated.
  EXPECT_EQ(decay, (std::vector<int>{102, 40, 16}));
}

TEST(FftTap, BlocksWithinTwentyMillisecondsAreDropped) {
  TapRig r;
  const auto sine = [](int i) { return float(std::sin(0.3 * i)); };
  r.block(10, sine);  // 10 ms after construction
  EXPECT_TRUE(r.queue->take().empty());
  r.block(15, sine);  // 25 ms after construction
  EXPECT_EQ(r.queue->take().size(), 1u);
  // A dropped block does not restart the interval, and the limit itself counts as enough: 19 ms is
  // refused, and 1 ms more makes the 20 that pass.
  r.block(19, sine);
  EXPECT_TRUE(r.queue->take().empty());
  r.block(1, sine);   // 20 ms after the last frame
  EXPECT_EQ(r.queue->take().size(), 1u);
}

// The frame the tap must answer for a block, computed as written: windowed block, the general
// transform, magnitude, smoothing, truncation.
FftFrame reference_frame(const std::vector<float>& block, std::array<float, 128>& smoothed) {
  std::vector<float> re(1024), im(1024, 0.0f);
  // The window divides by 1023, not 1024, so it reaches zero at both ends of the block. The
  // arithmetic stays in float throughout, since the frames are compared bit for bit.
  for (std::size_t i = 0; i < 1024; ++i)
    re[i] = block[i] * (0.5f * (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / 1023.0f)));
  fft_radix2(re.data(), im.data(), 1024);
  FftFrame frame;
  for (std::size_t k = 0; k < 128; ++k) {
    // A full-scale sine in the centre of a bin has a magnitude of about 256 here, which scales to
    // 9 and is clamped to 1. Loud tones therefore saturate.
    float m = std::sqrt(re[k] * re[k] + im[k] * im[k]) * 0.03515625f;
    m = std::clamp(m, 0.0f, 1.0f);
    // `smoothed` belongs to the caller and carries over from block to block, so this function must
    // run exactly once for each block the tap analyses, in the same order.
    smoothed[k] = 0.4f * smoothed[k] + 0.6f * m;
    frame[k] = static_cast<std::uint8_t>(std::clamp(smoothed[k] * 255.0f, 0.0f, 255.0f));
  }
  return frame;
}

TEST(FftTap, FramesAreBitForBitThoseOfTheGeneralTransform) {
  // Music-like blocks at many levels (quiet ones keep the bytes off the 255 ceiling, where a
  // difference in the last bit of a magnitude would show), tones, noise, silence.
  TapRig r;
  std::array<float, 128> smoothed{};
  // A fixed seed makes each run produce the same samples, so a failing block number can be
  // reproduced.
  std::uint32_t seed = 12345;
  const auto noise = [&seed] {
    // The unsigned product wraps at 32 bits by design. The upper 24 bits, which a float holds
    // exactly, are then scaled to the range from -1 up to but not including 1.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  };
  std::size_t compared = 0, nonzero = 0;
  for (int b = 0; b < 600; ++b) {
    const float level = std::pow(10.0f, -static_cast<float>(b % 60) / 20.0f);  // 0 to -59 dB
    std::vector<float> mono(1024);
    for (int i = 0; i < 1024; ++i) {
      // Time runs on across blocks, so each block meets the tones at a different phase.
      const double t = (b * 1024 + i) / 44100.0;
      const float music = 0.5f * float(std::sin(2 * M_PI * (110 + b % 7 * 55) * t)) +
                          0.3f * float(std::sin(2 * M_PI * 2637.0 * t)) + 0.2f * noise();
      // Each fiftieth block is silent, which also compares the decay of the smoothed values.
      mono[static_cast<std::size_t>(i)] = b % 50 == 49 ? 0.0f : level * music;
    }
    // Steps of 25 ms clear the 20 ms limit, so each block yields one frame and the tap's smoothing
    // stays in step with the reference.
    r.block(25, [&mono](int i) { return mono[static_cast<std::size_t>(i)]; });
    const auto got = r.queue->take();
    ASSERT_EQ(got.size(), 1u);
    const auto want = reference_frame(mono, smoothed);
    ASSERT_EQ(got[0], want) << "block " << b;
    compared += 128;
    // Counts the bytes strictly between the bounds; 0 and 255 would hide a small difference behind
    // the clamping.
    for (auto v : want) nonzero += v != 0 && v != 255;
  }
  EXPECT_EQ(compared, 600u * 128u);
  EXPECT_GT(nonzero, 20'000u);  // most bytes were between the bounds, where rounding would show
}

TEST(FftTap, DoesNothingWhileNoOneDrawsTheSpectrum) {
  auto listening = std::make_shared<SpectrumSwitch>(false);
  auto queue = std::make_shared<FftFrameQueue>();
  FftTap tap{queue, &fake_now, listening};
  std::vector<float> s(2048, 0.25f);
  fake_now_value += std::chrono::milliseconds(25);
  tap.push(s.data(), 1024, 2);
  // Had these 600 frames been kept, the 1000 pushed after switching on would have completed a
  // block of 1024 and produced a frame too early.
  tap.push(s.data(), 600, 2);
  EXPECT_TRUE(queue->take().empty());
  listening->store(true);
  fake_now_value += std::chrono::milliseconds(25);
  tap.push(s.data(), 1000, 2);  // a fresh block: the 600 frames seen while off do not count
  EXPECT_TRUE(queue->take().empty());
  // 1000 + 24 = 1024 frames, all seen while on, complete the first block.
  tap.push(s.data(), 24, 2);
  EXPECT_EQ(queue->take().size(), 1u);
}

std::chrono::steady_clock::time_point chain_now_value;
std::chrono::steady_clock::time_point chain_now() { return chain_now_value; }

TEST(Chain, SteadyPlayAnalysesNearlyEveryBlock) {
  // The output pulls 1024 frames per callback at 44.1 and at 48 kHz; the tap's clock follows the
  // output. 8 s of a 44.1 kHz track hold 344 blocks of 1024 samples.
  for (const int rate : {44'100, 48'000}) {
    // A fresh decoder, queue and chain for each rate, so nothing carries over from the first pass
    // to the second.
    auto decoder = Mp3Decoder::from_memory(read_fixture("tone440_long.mp3"));
    ASSERT_TRUE(decoder) << decoder.error();
    auto queue = std::make_shared<FftFrameQueue>();
    ChainSettings settings;
    settings.fft = queue;
    settings.output_rate = rate;
    settings.now = &chain_now;
    auto made = make_chain(decoder.take(), settings);
    ASSERT_TRUE(made) << made.error();
    auto chain = made.take();
    std::vector<float> out(2 * 1024);
    std::size_t frames = 0, played = 0;
    // About 23.2 ms per callback at 44.1 kHz and 21.3 ms at 48 kHz, both only just above the tap's
    // limit of 20 ms. Small timing shifts could therefore cost whole blocks.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * 1024 / rate);
    // The cap of 10 s of output ends the loop if the chain plays on past the end of the 8 s track.
    while (!chain->ended() && played < std::size_t(rate) * 10) {
      chain_now_value += period;
      // A read may deliver fewer frames than asked for, so the returned count is added, not 1024.
      played += std::size_t(chain->read(out.data(), 1024));
      frames += queue->take().size();
    }
    const double seconds = double(played) / rate;
    EXPECT_GT(seconds, 7.9) << rate;
    // 44100 / 1024 is about 43.07 blocks per second of track, whatever the output rate. The bound
    // of 42 allows for about one lost block per second.
    EXPECT_GE(double(frames) / seconds, 42.0) << rate << " Hz output: " << frames << " frames in " << seconds << " s";
  }
}

// ---- mixer -------------------------------------------------------------------------------------

class ConstantSource : public SampleSource {
 public:
  ConstantSource(float value, int frames) : value_(value), left_(frames) {}
  // Writes interleaved stereo, two samples per frame. The last read may be short, the reads after
  // it return 0, and the rest of `out` is left untouched, so the caller has to use the returned
  // count.
  int read(float* out, int frames) override {
    const int n = std::min(frames, left_);
    for (int i = 0; i < 2 * n; ++i) out[i] = value_;
    left_ -= n;
    return n;
  }
  // Turns true together with the read that hands out the last frame, not one read later.
  bool ended() const override { return left_ == 0; }

 private:
  float value_;
  int left_;
};

TEST(Mixer, MixesSinksWithVolumePauseStopAndQueueOrder) {
  Mixer mixer(44'100);
  auto a = mixer.create_sink();
  auto b = mixer.create_sink();
  a->set_volume(0.5f);
  b->set_volume(0.25f);
  a->append(std::make_unique<ConstantSource>(1.0f, 100));
  a->append(std::make_unique<ConstantSource>(-1.0f, 100));
  // Long enough for all renders below, which take at most 600 frames, so b's silence comes from
  // pause and stop and not from running out.
  b->append(std::make_unique<ConstantSource>(1.0f, 1000));
  std::vector<float> out(2 * 300);
  mixer.render(out.data(), 300);
  // 0.5 * 1 + 0.25 * 1 = 0.75. From frame 100 on, a contributes -0.5, which gives -0.25. Indexes
  // are doubled because the samples are interleaved stereo.
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  EXPECT_FLOAT_EQ(out[2 * 150], -0.25f);   // a's second source follows its first
  EXPECT_FLOAT_EQ(out[2 * 250], 0.25f);    // a ran dry: only b
  b->pause();
  mixer.render(out.data(), 100);
  // This slot held 0.75 after the first render, so the zero also shows that render overwrites the
  // buffer when no sink is playing.
  EXPECT_FLOAT_EQ(out[10], 0.0f);
  b->play();
  mixer.render(out.data(), 100);
  EXPECT_FLOAT_EQ(out[10], 0.25f);
  b->stop();
  mixer.render(out.data(), 100);
  EXPECT_FLOAT_EQ(out[10], 0.0f);
  mixer.collect_garbage();
}

// ---- decoder -----------------------------------------------------------------------------------

double dominant_of(const std::vector<float>& s, std::initializer_list<double> freqs, int rate) {
  // Measures the power at each candidate frequency with the Goertzel recurrence and returns the
  // strongest one. Silence returns 0, because a power has to be greater than 0 to be taken.
  double best = 0, best_f = 0;
  for (double f : freqs) {
    const double w = 2 * M_PI * f / rate, c = 2 * std::cos(w);
    double q1 = 0, q2 = 0;
    for (std::size_t i = 0; i < s.size() / 2; ++i) {
      // Takes the left channel only, from interleaved stereo.
      const double q0 = c * q1 - q2 + s[2 * i];
      q2 = q1;
      q1 = q0;
    }
    // The power follows from the last two states alone, so no complex arithmetic is needed.
    const double p = q1 * q1 + q2 * q2 - q1 * q2 * c;
    if (p > best) best = p, best_f = f;
  }
  return best_f;
}

TEST(Mp3Decoder, DecodesFromMemoryAndSeeksToASecond) {
  auto made = Mp3Decoder::from_memory(read_fixture("timecode.mp3"));
  ASSERT_TRUE(made) << made.error();
  auto d = made.take();
  EXPECT_EQ(d->sample_rate(), 44'100);
  // seek_to returns an error or nothing, so an empty result means success.
  ASSERT_FALSE(d->seek_to(6.25).has_value());
  std::vector<float> pcm(2 * 8192);
  DecodeStatus st;
  // 8192 frames last about 0.19 s, so a read from 6.25 s stays inside second 6 and meets one tone
  // pair only.
  const int n = d->decode(pcm.data(), 8192, st);
  ASSERT_EQ(n, 8192);
  pcm.resize(2 * 8192);
  EXPECT_EQ(dominant_of(pcm, {800, 900, 1000, 1100}, 44'100), 1000);  // second 6 is 400 + 600 Hz
}

TEST(Mp3Decoder, RefusesWhatIsNotMp3) {
  EXPECT_FALSE(Mp3Decoder::from_memory(read_fixture("garbage.mp3")));
  // An empty buffer has to be refused as a normal error result, just like bytes that hold no MP3
  // data.
  EXPECT_FALSE(Mp3Decoder::from_memory(std::make_shared<const std::vector<std::uint8_t>>()));
}

}  // namespace
}  // namespace vlq::audio
