// Benchmarks of the audio engine. Usage: audio_bench <folder with cbr128.mp3, cbr320.mp3, vbr.mp3
// and the test fixtures>. Prints one line per measurement.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "audio/chain.h"
#include "audio/mixer.h"
#include "audio/mp3_decoder.h"
#include "engine_rig.h"

namespace {

using namespace std::chrono_literals;
using vlq::test::Clock;

// CPU time of the whole process, all its threads together; time spent asleep or waiting for
// another program does not count.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// RUSAGE_CHILDREN covers children that have ended and been waited for, so the difference of two
// readings holds the cost of what std::system ran in between.
double children_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A file that does not open gives an empty buffer, not an error.
vlq::audio::SharedBytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::make_shared<const std::vector<std::uint8_t>>((std::istreambuf_iterator<char>(f)),
                                                           std::istreambuf_iterator<char>());
}

// The spectrum tap's clock in the decode benchmark: the audio clock, advanced by each render, so
// the tap analyses blocks at the rate real playback does (one per 1024 samples, nearly every
// block) however fast the benchmark decodes.
vlq::audio::FftTap::Clock::time_point audio_clock_value;
// The chain takes this as a plain function, so its time has to live outside it; the value carries
// on from one engine_decode to the next.
vlq::audio::FftTap::Clock::time_point audio_clock() { return audio_clock_value; }

struct DecodeRun {
  // `cpu_s` has to stay the first member: main writes `DecodeRun on{1e9}` to start from a time
  // that the first real run beats.
  double cpu_s = 0, audio_s = 0;
  std::size_t frames = 0;  // spectrum frames computed
};

// Decodes the whole file through the playback chain (float, gain, spectrum tap, rate conversion)
// and the mixer, as fast as possible, the tap on (someone draws) or off. The spectrum frames are
// taken and turned into the page's JSON text as the engine does.
DecodeRun engine_decode(const std::string& path, int output_rate, bool spectrum) {
  auto bytes = read_file(path);
  // Taken after the file is read, so loading it is not measured; building the mixer and the chain
  // is.
  const double start = cpu_seconds();
  vlq::audio::Mixer mixer(output_rate);
  auto sink = mixer.create_sink();
  sink->set_volume(0.7f);
  auto decoder = vlq::audio::Mp3Decoder::from_memory(bytes).take();
  auto fft = std::make_shared<vlq::audio::FftFrameQueue>();
  auto end = std::make_shared<vlq::audio::EndFlag>(false);
  auto listening = std::make_shared<vlq::audio::SpectrumSwitch>(spectrum);
  vlq::audio::ChainSettings settings{0.9f, end, fft, output_rate, listening, &audio_clock};
  sink->append(vlq::audio::make_chain(std::move(decoder), settings).take());
  std::vector<float> out(2 * 1024);
  // The length of one block: 1024 frames last 23,219,954 ns at 44,100 Hz. The product is about
  // 1e12, hence the long long constant.
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * 1024 / output_rate);
  DecodeRun run;
  std::size_t frames = 0, text_bytes = 0;
  // `end` is shared with the chain through the settings and is the loop's only way out. It is
  // looked at once per block, so `frames` counts whole blocks, the last one included.
  while (!end->load()) {
    audio_clock_value += period;
    mixer.render(out.data(), 1024);
    frames += 1024;
    // Every fourth block, which is about 93 ms of audio at 44,100 Hz.
    if (frames % (1024 * 4) == 0) {
      for (const auto& f : fft->take()) {
        std::string text = "[";
        for (std::size_t i = 0; i < f.size(); ++i) text += (i ? "," : "") + std::to_string(f[i]);
        // Adds at least 2 per text, so the sum is 0 or at least 2 and the test for 1 after the
        // loop prints nothing, yet still uses the texts.
        text_bytes += text.size() + 1;
        ++run.frames;
      }
    }
  }
  mixer.collect_garbage();
  run.cpu_s = cpu_seconds() - start;
  run.audio_s = double(frames) / output_rate;
  if (text_bytes == 1) std::printf(" ");  // keeps the texts from being optimised away
  return run;
}

// mpg123's -t decodes without playing. The figure includes the shell that std::system starts; main
// takes that off with the fixed cost. Gives -1 when the command fails.
double mpg123_decode(const std::string& path) {
  const double start = children_cpu_seconds();
  const std::string cmd = "mpg123 -q -t '" + path + "'";
  if (std::system(cmd.c_str()) != 0) return -1;
  return children_cpu_seconds() - start;
}

// Resident memory in KiB: stol skips the blanks before the number and stops at the unit after it.
// Gives 0 when the line is not found.
long rss_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Stats {
  double median = 0, max = 0;
};
// Sorts its own copy and needs at least one value. With an even count the median is the upper of
// the middle two: of 10 values, index 5.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

// First frame of the capture from `from_frame` on whose sample is audible, or -1.
long first_sound(std::size_t from_frame) {
  std::ifstream f(vlq::test::temp_dir() / "capture.raw", std::ios::binary);
  f.seekg(std::streamoff(from_frame * 8));
  std::vector<float> pcm(2 * 4096);
  std::size_t frame = from_frame;
  // A short read at the end of the file fails the stream but leaves its bytes in gcount, so the
  // tail is searched too; the next read gets nothing and ends the loop.
  while (f.read(reinterpret_cast<char*>(pcm.data()), std::streamsize(pcm.size() * 4)) || f.gcount() > 0) {
    const std::size_t n = std::size_t(f.gcount()) / 4;
    // Either channel counts. Samples are interleaved in pairs, so index 7 in a block that starts
    // at frame 100 belongs to frame 103.
    for (std::size_t i = 0; i < n; ++i)
      if (std::fabs(pcm[i]) > 1e-3f) return long(frame + i / 2);
    frame += n / 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: audio_bench <files folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  vlq::audio::engine_log::set_observer({});

  std::printf("== decode CPU per second of audio (engine: decode + gain + spectrum tap + conversion + mix)\n");
  // mpg123's fixed cost per run (start-up, library loading): the best of five runs on one second.
  double fixed = 1e9;
  for (int i = 0; i < 5; ++i) fixed = std::min(fixed, mpg123_decode(dir + "/one_second.mp3"));
  std::printf("mpg123 fixed cost per run: %.1f ms (taken off its figures below)\n", 1000 * fixed);
  for (const char* name : {"cbr128.mp3", "cbr320.mp3", "vbr.mp3"}) {
    const std::string path = dir + "/" + name;
    DecodeRun on{1e9}, on48{1e9}, off{1e9};
    double reference = 1e9;
    // Interleaved, best of three: the machine's other load touches both sides alike.
    for (int i = 0; i < 3; ++i) {
      // The whole record is replaced, so the time, length and frame count printed together come
      // from the same run.
      if (auto r = engine_decode(path, 44'100, true); r.cpu_s < on.cpu_s) on = r;
      reference = std::min(reference, mpg123_decode(path) - fixed);
      if (auto r = engine_decode(path, 48'000, true); r.cpu_s < on48.cpu_s) on48 = r;
      if (auto r = engine_decode(path, 44'100, false); r.cpu_s < off.cpu_s) off = r;
    }
    const double secs = on.audio_s;
    std::printf("%-10s %3.0f s  mpg123 -t %.2f ms/s | engine, spectrum drawn: %.2f ms/s = %.2fx (%zu frames, %.1f/s)"
                "  @48k %.2fx | no one drawing: %.2f ms/s = %.2fx\n",
                name, secs, 1000 * reference / secs, 1000 * on.cpu_s / secs, on.cpu_s / reference, on.frames,
                double(on.frames) / secs, on48.cpu_s / reference, 1000 * off.cpu_s / secs, off.cpu_s / reference);
  }

  std::printf("== memory per preloaded track (resident growth / file size)\n");
  {
    const std::string path = dir + "/cbr320.mp3";
    const long before = rss_kib();
    // Holds all eight buffers and decoders until the second reading; released earlier, they would
    // drop out of the growth.
    std::vector<std::pair<vlq::audio::SharedBytes, std::unique_ptr<vlq::audio::Mp3Decoder>>> held;
    std::size_t total = 0;
    for (int i = 0; i < 8; ++i) {
      auto bytes = read_file(path);
      total += bytes->size();
      held.emplace_back(bytes, vlq::audio::Mp3Decoder::from_memory(bytes).take());
    }
    std::printf("8 x %s: %.2f\n", "cbr320.mp3", double(rss_kib() - before) * 1024.0 / double(total));
  }

  // Shared by the three latency sections and declared outside them, so it outlives each section's
  // engine.
  vlq::test::TestServer server;
  {
    std::printf("== time from audio_play of a loopback stream to the first sound in the capture\n");
    vlq::test::EngineRig rig;
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
      // The stop and the pause let the previous tone die away, or its tail could pass for the new
      // sound.
      rig.post(vlq::audio::Stop{});
      std::this_thread::sleep_for(150ms);
      // The capture's length in frames, at two 4-byte floats each: the search starts where the
      // file ends now.
      const std::size_t from = std::filesystem::file_size(vlq::test::temp_dir() / "capture.raw") / 8;
      const auto t0 = Clock::now();
      rig.post(vlq::audio::Play{1.0f, 8.0, server.url("/f/tone440_long.mp3?n=" + std::to_string(i))});
      long at = -1;
      // Polls about every millisecond, which limits the resolution. A run without sound gives up
      // after 5 s and still adds its time, so it shows in the maximum.
      while (at < 0 && Clock::now() - t0 < 5s) {
        at = first_sound(from);
        if (at < 0) std::this_thread::sleep_for(1ms);
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const auto s = stats(ms);
    std::printf("first sound: median %.1f ms, max %.1f ms (includes the 16 ms cycle and one 1024-frame callback)\n",
                s.median, s.max);
  }
  {
    std::printf("== seek latency, audio_seek to \"ready\"\n");
    vlq::test::EngineRig rig;
    std::vector<double> cached, uncached;
    for (int i = 0; i < 8; ++i) {
      // A new address per round, so the first seek cannot profit from an earlier round; both seeks
      // of a round share it.
      const std::string url = server.url("/f/timecode.mp3?n=" + std::to_string(i));
      const std::size_t mark = rig.rec.size();
      rig.post(vlq::audio::Play{1.0f, 10.0, url});
      rig.wait("audio-playing", 10s, {}, mark);
      for (int k = 0; k < 2; ++k) {  // the first seek races the warm-up download, the second has the bytes
        const std::size_t m2 = rig.rec.size();
        const auto t0 = Clock::now();
        // The number differs for every seek of the section: i = 3, k = 1 gives 32.
        rig.post(vlq::audio::Seek{2.0 + k, std::uint64_t(10 * i + k + 1), url});
        rig.wait("audio-seek-result", 10s, {}, m2);
        (k ? cached : uncached).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    }
    const auto u = stats(uncached), c = stats(cached);
    std::printf("uncached (right after play): median %.1f ms, max %.1f ms\n", u.median, u.max);
    std::printf("cached: median %.1f ms, max %.1f ms\n", c.median, c.max);
  }
  {
    std::printf("== crossfade start latency, audio_crossfade_to to the ramp's start\n");
    vlq::test::EngineRig rig;
    std::vector<double> ready, fresh;
    for (int i = 0; i < 6; ++i) {
      // Even rounds preload and odd ones do not, so each list gets three values and both see the
      // same conditions.
      const bool preload = i % 2 == 0;
      const std::string next = server.url("/f/tone1k.mp3?n=" + std::to_string(i));
      const std::size_t mark = rig.rec.size();
      rig.post(vlq::audio::Play{1.0f, 8.0, server.url("/f/tone440_long.mp3")});
      rig.wait("audio-playing", 10s, {}, mark);
      if (preload) {
        rig.post(vlq::audio::PreloadNext{6.0, next});
        // The clock may start only once the preload is finished, or `ready` would include part of
        // the download.
        rig.wait_log("[VLQv1.0.5] Preloaded: ", 10s, mark);
      }
      // Marked before the post, so the wait below neither misses a quick answer nor takes an
      // earlier round's line.
      const std::size_t m2 = rig.rec.size();
      const auto t0 = Clock::now();
      rig.post(vlq::audio::CrossfadeTo{1.0f, 6.0, next});
      rig.wait_log("[VLQv1.0.5] Crossfade started", 10s, m2);
      (preload ? ready : fresh).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const auto r = stats(ready), f = stats(fresh);
    std::printf("preload finished: median %.1f ms, max %.1f ms\n", r.median, r.max);
    std::printf("no preload (download first): median %.1f ms, max %.1f ms\n", f.median, f.max);
  }
  return 0;
}
