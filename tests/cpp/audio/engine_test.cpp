// The engine end to end on SDL's disk driver: what the page hears (the capture file) and what it
// is told (events), against a local HTTP server with fault modes.
#include <algorithm>
#include <filesystem>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "audio/audio_output.h"
#include "audio/output_backend.h"
#include "engine_rig.h"

namespace vlq::test {
namespace {

using namespace std::chrono_literals;
using audio::Pause;
using audio::Play;
using audio::PlayLive;
using audio::Resume;
using audio::Seek;
using audio::SetOutputDevice;
using audio::SetVolume;
using audio::SoftFadeIn;
using audio::SoftFadeOut;
using audio::Stop;

constexpr double kToneRms = 0.5 / M_SQRT2;  // fixtures are sines at amplitude 0.5

std::size_t capture_frames(const EngineRig&) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(temp_dir() / "capture.raw", ec);
  return ec ? 0 : static_cast<std::size_t>(size / 8);
}

bool any_log_contains(Recorder& rec, const std::string& text) {
  for (auto& r : rec.all())
    if ((r.name == "log:out" || r.name == "log:err") && r.payload.get<std::string>().find(text) != std::string::npos)
      return true;
  return false;
}

TEST(Engine, PlayReportsProgressThenEndsAndTheCaptureHoldsTheTone) {
  TestServer server;
  EngineRig rig;
  const std::string url = server.url("/f/tone440.mp3?sig=secret-token");
  rig.post(SetVolume{1.0f});
  rig.post(Play{1.0f, 2.5, url});
  const long playing = rig.wait("audio-playing", 10s);
  ASSERT_GE(playing, 0);
  const std::size_t start_frame = capture_frames(rig);
  const long ended = rig.wait("audio-ended", 20s);
  ASSERT_GE(ended, 0);
  const std::size_t end_frame = capture_frames(rig);

  // Progress: ascending positions for this URL, at most one per 100 ms, about ten a second. The
  // recorder stamps an event a moment after the engine sends it, and on a loaded machine (or in the
  // sanitizer build) that moment varies, so the pace is judged over ten events: nine steps of
  // 100 ms less one late stamp, far from the 16 ms of an event per audio cycle.
  std::vector<Recorded> progress;
  for (auto& r : rig.rec.all())
    if (r.name == "audio-progress") progress.push_back(r);
  ASSERT_GE(progress.size(), 12u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].payload["track_id"], url);
    EXPECT_EQ(progress[i].payload["dur"], 2.5);
    if (i) EXPECT_GE(progress[i].payload["pos"].get<double>(), progress[i - 1].payload["pos"].get<double>());
    if (i >= 9) EXPECT_GE(progress[i].at - progress[i - 9].at, 800ms) << i;
  }
  EXPECT_GT(progress.back().payload["pos"].get<double>(), 2.0);
  EXPECT_GE(rig.wait_log("[VLQv1.0.1] Track ended", 1s), 0);
  EXPECT_GE(rig.wait_log("[VLQv1.0.5] Play (fresh HTTP): " + server.url("/f/tone440.mp3"), 1s), 0);
  EXPECT_FALSE(any_log_contains(rig.rec, "secret-token"));

  // After the end, progress stops.
  const auto count = rig.rec.named("audio-progress").size();
  EXPECT_LT(rig.wait("audio-progress", 400ms, {}, rig.rec.size()), 0);
  EXPECT_EQ(rig.rec.named("audio-progress").size(), count);

  const auto pcm = rig.capture();
  const std::size_t from = start_frame + 44'100 / 4, to = end_frame - 44'100 / 4;
  ASSERT_GT(to, from + 44'100);
  EXPECT_NEAR(rms(pcm, from, to), kToneRms, 0.03);
  EXPECT_NEAR(tone_amplitude(pcm, from, to, 440), 0.5, 0.05);
  EXPECT_LT(tone_amplitude(pcm, from, to, 1000), 0.01);
}

TEST(Engine, PauseGivesSilenceAndAFrozenClockUntilResume) {
  TestServer server;
  EngineRig rig;
  rig.post(SetVolume{1.0f});
  rig.post(Play{1.0f, 8.0, server.url("/f/tone440_long.mp3")});
  ASSERT_GE(rig.wait_pos(1.0), 0);
  rig.post(Pause{});
  rig.post(Pause{});  // a second pause changes nothing
  // Progress keeps coming while paused, with a position that stands still.
  const std::size_t mark = rig.rec.size();
  long last = -1;
  for (int i = 0; i < 8; ++i) {
    last = rig.wait("audio-progress", 5s, {}, last < 0 ? mark : std::size_t(last) + 1);
    ASSERT_GE(last, 0);
  }
  std::vector<double> frozen;
  for (std::size_t i = mark; i <= std::size_t(last); ++i) {
    const auto r = rig.rec.all()[i];
    if (r.name == "audio-progress") frozen.push_back(r.payload["pos"].get<double>());
  }
  // The first event may still predate the pause's handling; from the second on nothing moves.
  for (std::size_t i = 2; i < frozen.size(); ++i) EXPECT_DOUBLE_EQ(frozen[i], frozen[1]);
  const double paused_at = frozen.back();
  rig.post(Resume{});
  rig.post(Resume{});  // a second resume changes nothing
  ASSERT_GE(rig.wait_pos(paused_at + 0.8, 10s, rig.rec.size()), 0);
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped"), 0);
  EXPECT_GE(rig.wait("audio-stopped", 1s), 0);  // for whoever mirrors the engine

  // The capture: tone, at least 0.5 s of silence, tone again.
  const auto levels = window_levels(rig.capture(), 50);
  const long tone1 = first_window_above(levels, 0.2);
  ASSERT_GE(tone1, 0);
  long silent_from = -1, silent_len = 0, best_len = 0, tone2 = -1;
  for (std::size_t i = tone1; i < levels.size(); ++i) {
    if (levels[i] < 0.001) {
      if (silent_from < 0) silent_from = long(i), silent_len = 0;
      ++silent_len;
      best_len = std::max(best_len, silent_len);
    } else {
      if (best_len >= 10 && levels[i] > 0.2) {
        tone2 = long(i);
        break;
      }
      silent_from = -1;
    }
  }
  EXPECT_GE(best_len, 10);
  EXPECT_GT(tone2, 0);
}

TEST(Engine, APauseWhileTheStreamOpensOwesAudioPlayingUntilResume) {
  TestServer server;
  EngineRig rig;
  const std::string url = server.url("/held/tone440.mp3");
  rig.post(Play{1.0f, 2.5, url});  // the head comes once the server is released
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Play (fresh HTTP)"), 0);
  rig.post(Pause{});
  // A seek is refused at once while the stream opens: its answer shows the Pause was taken.
  rig.post(Seek{0.0, 1, url});
  ASSERT_GE(rig.wait("audio-seek-result", 5s), 0);
  server.release();
  // The stream opens now: its clock starts (paused), but the page is not told it plays.
  ASSERT_GE(rig.wait("audio-progress", 10s), 0);
  EXPECT_LT(rig.wait("audio-playing", 300ms), 0);
  const std::size_t mark = rig.rec.size();
  rig.post(Resume{});
  ASSERT_GE(rig.wait("audio-playing", 5s, {}, mark), 0);
  ASSERT_GE(rig.wait("audio-ended", 10s, {}, mark), 0);
  EXPECT_EQ(rig.rec.named("audio-playing").size(), 1u);
  // A Pause and Resume of a track that was announced announce nothing again.
  const std::size_t second = rig.rec.size();
  rig.post(Play{1.0f, 2.5, server.url("/f/tone440.mp3")});
  ASSERT_TRUE(rig.rec.wait_count("audio-playing", 2, 10s));
  rig.post(Pause{});
  rig.post(Resume{});
  ASSERT_GE(rig.wait("audio-ended", 10s, {}, second), 0);
  EXPECT_EQ(rig.rec.named("audio-playing").size(), 2u);
}

TEST(Engine, SoftFadesReachTheirLevelInTimeAndKeepTheMasterVolume) {
  TestServer server;
  EngineRig rig;
  rig.post(SetVolume{0.8f});
  rig.post(Play{1.0f, 8.0, server.url("/f/tone440_long.mp3")});
  ASSERT_GE(rig.wait_pos(0.8), 0);
  const std::size_t before_out = capture_frames(rig);
  rig.post(SoftFadeOut{0.3f});
  ASSERT_GE(rig.wait_pos(2.0), 0);
  const std::size_t before_in = capture_frames(rig);
  rig.post(SoftFadeIn{0.3f});
  ASSERT_GE(rig.wait_pos(3.2), 0);
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped"), 0);
  const auto pcm = rig.capture();
  const double full = kToneRms * 0.8;

  // Fade out: from the first window below full level, silence comes within 0.3 s plus a cycle.
  auto levels = window_levels(std::vector<float>(pcm.begin() + 2 * before_out, pcm.end()), 10);
  const auto below = [&](double level, std::size_t from) {
    for (std::size_t i = from; i < levels.size(); ++i)
      if (levels[i] < level) return long(i);
    return -1L;
  };
  const long out_start = below(full * 0.95, 0);
  const long out_silent = below(full * 0.02, 0);
  ASSERT_GE(out_start, 0);
  ASSERT_GE(out_silent, 0);
  EXPECT_LE((out_silent - out_start) * 10, 300 + 60);
  EXPECT_GE((out_silent - out_start) * 10, 200);

  // Fade in: back to the master volume within 0.3 s plus a cycle.
  levels = window_levels(std::vector<float>(pcm.begin() + 2 * before_in, pcm.end()), 10);
  const long in_start = first_window_above(levels, full * 0.05);
  const long in_full = first_window_above(levels, full * 0.95);
  ASSERT_GE(in_start, 0);
  ASSERT_GE(in_full, 0);
  EXPECT_LE((in_full - in_start) * 10, 300 + 60);
  EXPECT_NEAR(levels[in_full + 20], full, 0.03);
}

TEST(Engine, VolumeAndGainScaleTheCapture) {
  TestServer server;
  EngineRig rig;
  struct Case {
    float volume, gain;
  } cases[] = {{1.0f, 1.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}, {0.6f, 0.5f}, {1.7f, 1.0f} /* clamped to 1 */};
  for (const auto& c : cases) {
    const std::size_t mark = rig.rec.size();
    rig.post(SetVolume{c.volume});
    rig.post(Play{c.gain, 2.5, server.url("/f/tone440.mp3")});
    ASSERT_GE(rig.wait("audio-playing", 10s, {}, mark), 0);
    const std::size_t from = capture_frames(rig) + 44'100 / 4;
    ASSERT_GE(rig.wait("audio-ended", 20s, {}, mark), 0);
    const std::size_t to = capture_frames(rig) - 44'100 / 4;
    const double expected = kToneRms * std::min(c.volume, 1.0f) * c.gain;
    EXPECT_NEAR(rms(rig.capture(), from, to), expected, 0.1 * expected + 0.005) << c.volume << " " << c.gain;
  }
}

TEST(Engine, LiveStreamPlaysWithoutProgressOrEnd) {
  TestServer server;
  EngineRig rig;
  rig.post(SetVolume{1.0f});
  rig.post(PlayLive{server.url("/endless/tone1k.mp3")});
  ASSERT_GE(rig.wait("audio-playing", 10s), 0);
  ASSERT_GE(rig.wait_log("[VLQLibrary] PlayLive (stream): " + server.url("/endless/tone1k.mp3")), 0);
  const std::size_t from = capture_frames(rig);
  EXPECT_LT(rig.wait("audio-progress", 1500ms), 0);
  EXPECT_LT(rig.wait("audio-ended", 10ms), 0);
  const std::size_t to = capture_frames(rig);
  EXPECT_NEAR(tone_amplitude(rig.capture(), from + 4410, to, 1000), 0.5, 0.07);
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped"), 0);
}

TEST(Engine, SpectrumFramesOfASineLandInItsBins) {
  TestServer server;
  EngineRig rig;
  rig.post(Play{1.0f, 8.0, server.url("/f/tone440_long.mp3")});
  ASSERT_TRUE(rig.rec.wait_count("audio-fft", 20, 20s));
  const auto frames = rig.rec.named("audio-fft");
  const auto& f = frames.back().payload;
  ASSERT_EQ(f.size(), 128u);
  std::size_t peak = 0;
  for (std::size_t k = 0; k < 128; ++k)
    if (f[k].get<int>() > f[peak].get<int>()) peak = k;
  EXPECT_GE(peak, 9u);  // 440 Hz is bin 10.2 at 44.1 kHz
  EXPECT_LE(peak, 11u);
  EXPECT_GT(f[peak].get<int>(), 200);
  for (std::size_t k = 14; k < 128; ++k) EXPECT_LT(f[k].get<int>(), 10) << k;
  rig.post(Stop{});
}

TEST(Engine, StalledServersNeverBlockStopPauseOrTheNextPlay) {
  TestServer server;
  EngineRig rig;  // the head time-out is 15 s: everything below must happen long before
  const auto started = Clock::now();
  rig.post(Play{1.0f, 8.0, server.url("/stall-head/a.mp3")});
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Play (fresh HTTP)"), 0);
  rig.post(Pause{});
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped", 3s), 0);
  rig.post(Play{1.0f, 8.0, server.url("/stall-head/b.mp3")});
  rig.post(Play{1.0f, 2.5, server.url("/f/tone440.mp3")});
  ASSERT_GE(rig.wait("audio-playing", 5s), 0);
  // A body that stalls after its first bytes: the output plays silence, commands still work.
  const std::size_t mark = rig.rec.size();
  rig.post(Play{1.0f, 8.0, server.url("/stall-body/tone440_long.mp3")});
  ASSERT_GE(rig.wait("audio-playing", 5s, {}, mark), 0);
  rig.post(Pause{});
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped", 3s, mark), 0);
  EXPECT_LT(Clock::now() - started, 12s);
  EXPECT_LT(rig.wait("audio-error", 10ms), 0);
}

TEST(Engine, FailedPlaysAreReportedAndNeverAsPlaying) {
  TestServer server;
  auto options = EngineRig::fast_options();
  options.stream_head_timeout_ms = 1500;
  EngineRig rig(options);
  const std::string cases[] = {
      server.url("/status/404"),
      server.url("/loop/0"),
      server.url("/f/garbage.mp3"),
      server.url("/stall-head/x.mp3"),
      server.url("/empty"),
      "ftp://127.0.0.1:" + std::to_string(server.port()) + "/f/tone440.mp3",
      "http://127.0.0.1:1/nothing-listens-here.mp3",
  };
  for (const auto& url : cases) {
    const std::size_t mark = rig.rec.size();
    rig.post(Play{1.0f, 2.5, url});
    ASSERT_GE(rig.wait("audio-error", 10s, [&](const json& p) { return p["track_id"] == url; }, mark), 0) << url;
    EXPECT_GE(rig.wait_log("[VLQv1.0.1] Play error: ", 1s, mark), 0) << url;
    EXPECT_LT(rig.wait("audio-playing", 10ms, {}, mark), 0) << url;
    EXPECT_LT(rig.wait("audio-progress", 300ms, {}, mark), 0) << url;
  }
  // A live stream that fails is reported the same way, with its own line.
  const std::size_t mark = rig.rec.size();
  rig.post(PlayLive{server.url("/status/503")});
  ASSERT_GE(rig.wait("audio-error", 10s, {}, mark), 0);
  EXPECT_GE(rig.wait_log("[VLQLibrary] Live stream error: ", 1s, mark), 0);
  // A redirect to a real track plays.
  rig.post(Play{1.0f, 2.5, server.url("/redirect/tone440.mp3")});
  EXPECT_GE(rig.wait("audio-playing", 10s, {}, mark), 0);
}

// Progress events from index `from` on, as (arrival, position).
std::vector<std::pair<Clock::time_point, double>> positions(Recorder& rec, std::size_t from = 0) {
  std::vector<std::pair<Clock::time_point, double>> out;
  const auto all = rec.all();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].name == "audio-progress") out.emplace_back(all[i].at, all[i].payload["pos"].get<double>());
  return out;
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A stream whose bytes come at a quarter of the pace it plays at: the play clock counts only the
// audio that played, the page hears that the stream stalls, and once the stream has been silent
// more than it played over the bound the track fails (its stream closed, its clock stopped).
TEST(Engine, AStarvedStreamHoldsItsClockIsReportedAndFailsAfterItsBound) {
  TestServer server;
  auto options = EngineRig::fast_options();
  options.stream_starve_timeout_ms = 3000;
  EngineRig rig(options);
  const std::string url = server.url("/trickle/tone440_long.mp3");
  rig.post(Play{1.0f, 8.0, url});
  const long playing = rig.wait("audio-playing", 10s);
  ASSERT_GE(playing, 0);
  const auto started = rig.rec.all()[std::size_t(playing)].at;
  const long stalled = rig.wait("audio-stalled", 6s, [&](const json& p) {
    return p["track_id"] == url && p["stalled"] == true;
  });
  ASSERT_GE(stalled, 0);
  const long error = rig.wait("audio-error", 10s, [&](const json& p) {
    return p["track_id"] == url && p["stage"] == "play";
  });
  ASSERT_GE(error, 0);
  const auto failed = rig.rec.all()[std::size_t(error)];
  EXPECT_NE(failed.payload["message"].get<std::string>().find("timed out"), std::string::npos) << failed.payload;
  EXPECT_GE(rig.wait_log("[VLQv1.0.1] Play error: the stream timed out", 1s), 0);
  // Bounded: the first underruns, a second of them before the report, the 3 s window, and slack.
  EXPECT_LT(seconds_between(started, failed.at), 8.0);
  EXPECT_GT(error, stalled);

  // The clock ran at about the pace the audio came (a quarter of the wall clock), never with it.
  const auto progress = positions(rig.rec, std::size_t(playing));
  ASSERT_GE(progress.size(), 10u);
  for (const auto& [at, pos] : progress) EXPECT_LE(pos, 0.5 * seconds_between(started, at) + 0.3);
  // After the failure the track stands at its start: one report says so, then nothing plays: no
  // progress, no end, no sound.
  const long reset = rig.wait("audio-progress", 1s, {}, std::size_t(error));
  ASSERT_GE(reset, 0);
  EXPECT_EQ(rig.rec.all()[std::size_t(reset)].payload["track_id"], url);
  EXPECT_EQ(rig.rec.all()[std::size_t(reset)].payload["pos"], 0.0);
  const std::size_t after = std::size_t(reset) + 1;
  EXPECT_LT(rig.wait("audio-progress", 400ms, {}, after), 0);
  EXPECT_LT(rig.wait("audio-ended", 10ms, {}, std::size_t(error)), 0);
  EXPECT_LT(rig.wait("audio-playing", 10ms, {}, std::size_t(playing) + 1), 0);
}

// A stream that pauses for 4 s once and then comes at full speed: it stalls, flows again, plays to its end
// and ends as usual; its clock stood still through the gap and never passes the track's length.
TEST(Engine, AStreamThatCatchesUpFlowsAgainWithTheGapLeftOutOfItsClock) {
  TestServer server;
  EngineRig rig;
  const std::string url = server.url("/gap/tone440_long.mp3");
  rig.post(Play{1.0f, 8.0, url});
  const long playing = rig.wait("audio-playing", 10s);
  ASSERT_GE(playing, 0);
  const auto started = rig.rec.all()[std::size_t(playing)].at;
  const long stalled = rig.wait("audio-stalled", 6s, [&](const json& p) {
    return p["track_id"] == url && p["stalled"] == true;
  });
  ASSERT_GE(stalled, 0);
  const long flowing = rig.wait("audio-stalled", 6s, [&](const json& p) {
    return p["track_id"] == url && p["stalled"] == false;
  }, std::size_t(stalled));
  ASSERT_GE(flowing, 0);
  const long ended = rig.wait("audio-ended", 15s, {}, std::size_t(flowing));
  ASSERT_GE(ended, 0);
  EXPECT_LT(rig.wait("audio-error", 10ms, {}, std::size_t(playing)), 0);

  const auto all = rig.rec.all();
  // While stalled the position stands: the report comes a second into the silence, the bytes
  // 2.7 s into it. (The clock leaves out the silence the output asked for, a callback's worth at
  // a time, so it may creep by that much, and by the disk driver's lag behind the wall clock.)
  std::vector<double> held;
  const auto stalled_at = all[std::size_t(stalled)].at;
  for (const auto& [at, pos] : positions(rig.rec, std::size_t(stalled)))
    if (at < stalled_at + 1200ms) held.push_back(pos);
  ASSERT_GE(held.size(), 5u);
  for (std::size_t i = 1; i < held.size(); ++i) {
    EXPECT_NEAR(held[i], held[0], 0.15) << i;
    EXPECT_GE(held[i], held[i - 1]) << "the position never goes back, " << i;
  }
  // The gap is not in the clock: when the stream flows again the position lags the wall.
  double at_flowing = 0;
  for (const auto& [at, pos] : positions(rig.rec, std::size_t(playing)))
    if (at <= all[std::size_t(flowing)].at) at_flowing = pos;
  EXPECT_LT(at_flowing, seconds_between(started, all[std::size_t(flowing)].at) - 1.5);
  for (const auto& [at, pos] : positions(rig.rec, std::size_t(playing))) EXPECT_LE(pos, 8.0);
}

// The position of a track never passes its length, even when its audio runs a little longer.
TEST(Engine, ThePositionNeverPassesTheTracksLength) {
  TestServer server;
  EngineRig rig;
  rig.post(Play{1.0f, 2.0, server.url("/f/tone440.mp3")});  // 2.5 s of audio, said to be 2.0 s
  const long playing = rig.wait("audio-playing", 10s);
  ASSERT_GE(playing, 0);
  ASSERT_GE(rig.wait("audio-ended", 10s), 0);
  const auto progress = positions(rig.rec, std::size_t(playing));
  ASSERT_FALSE(progress.empty());
  double last = 0;
  for (const auto& [at, pos] : progress) {
    EXPECT_LE(pos, 2.0);
    last = pos;
  }
  EXPECT_DOUBLE_EQ(last, 2.0);
}

TEST(Engine, OutputSwitchResumesTheTrackWithARangeRequest) {
  TestServer server;
  EngineRig rig;
  rig.post(SetVolume{1.0f});
  const std::string url = server.url("/f/tone1k.mp3");
  rig.post(Play{1.0f, 6.0, url});
  ASSERT_GE(rig.wait_pos(2.0), 0);
  const std::size_t mark = rig.rec.size();
  rig.post(SetOutputDevice{std::nullopt});
  ASSERT_GE(rig.wait_log("[VLQv1.0.4] Switching audio output to None", 5s, mark), 0);
  const long progress = rig.wait("audio-progress", 5s, {}, mark);
  ASSERT_GE(progress, 0);
  const double resumed = rig.rec.all()[progress].payload["pos"].get<double>();
  EXPECT_GE(resumed, 2.0);
  EXPECT_LT(resumed, 3.0);
  EXPECT_GE(rig.wait("audio-playing", 5s, {}, mark), 0);
  const auto size = std::filesystem::file_size(fixtures_dir() + "/tone1k.mp3");
  const auto ranges = server.stats()["ranges"]["/f/tone1k.mp3"];
  ASSERT_EQ(ranges.size(), 1u);
  const std::string range = ranges[0];
  ASSERT_EQ(range.rfind("bytes=", 0), 0u);
  ASSERT_EQ(range.back(), '-');
  const double k = std::stod(range.substr(6));
  EXPECT_NEAR(k, resumed / 6.0 * double(size), 0.1 * double(size));
  // The track plays on to its end from there.
  const long ended = rig.wait("audio-ended", 15s, {}, mark);
  ASSERT_GE(ended, 0);
  // An ended track is not restarted by a later switch.
  rig.post(SetOutputDevice{std::nullopt});
  ASSERT_GE(rig.wait_log("[VLQv1.0.4] Switching audio output to None", 5s, std::size_t(ended)), 0);
  EXPECT_LT(rig.wait("audio-playing", 500ms, {}, std::size_t(ended)), 0);
  EXPECT_EQ(server.stats()["gets"]["/f/tone1k.mp3"], 3);  // the stream, the warm-up, the ranged rebuild
}

TEST(Engine, AnOutputSwitchWhileAPlayOpensStartsThatTrackWithItsOwnLength) {
  TestServer server;
  EngineRig rig;
  // A longer track plays first, so its declared length would be the wrong one to keep.
  rig.post(Play{1.0f, 6.0, server.url("/f/tone1k.mp3")});
  ASSERT_GE(rig.wait_pos(0.5), 0);
  const std::string url = server.url("/held/tone440.mp3");
  const std::size_t mark = rig.rec.size();
  rig.post(Play{1.0f, 2.5, url});
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Play (fresh HTTP)", 5s, mark), 0);
  // The server holds the request until it is released.
  ASSERT_TRUE(server.wait_requested("/held/tone440.mp3"));
  rig.post(SetOutputDevice{std::nullopt});
  ASSERT_GE(rig.wait_log("[VLQv1.0.4] Switching audio output to", 5s, mark), 0);
  server.release();
  ASSERT_GE(rig.wait("audio-playing", 10s, {}, mark), 0);
  ASSERT_GE(rig.wait_pos(1.0, 10s, mark), 0);
  // A second switch resumes it with a range inside its own file.
  const std::size_t second = rig.rec.size();
  rig.post(SetOutputDevice{std::nullopt});
  ASSERT_GE(rig.wait("audio-playing", 10s, {}, second), 0);
  EXPECT_LT(rig.wait("audio-error", 10ms), 0);
  const auto size = std::filesystem::file_size(fixtures_dir() + "/tone440.mp3");
  const auto ranges = server.stats()["ranges"]["/held/tone440.mp3"];
  ASSERT_EQ(ranges.size(), 1u);
  const double k = std::stod(ranges[0].get<std::string>().substr(6));
  EXPECT_LT(k, double(size));
  EXPECT_NEAR(k, 1.0 / 2.5 * double(size), 0.25 * double(size));
  // The started track was fetched for seeking too: the first open, its reopening, the warm-up
  // and the ranged resume.
  const auto deadline = Clock::now() + 5s;
  while (server.stats()["gets"]["/held/tone440.mp3"].get<int>() < 4 && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.stats()["gets"]["/held/tone440.mp3"], 4);
}

TEST(Engine, AMissingSavedDeviceFallsBackToTheDefault) {
  TestServer server;
  EngineRig rig(EngineRig::fast_options(), std::string("No Such Device"));
  ASSERT_GE(rig.wait_log("[VLQv1.0.4] Saved audio device 'No Such Device' not found; using default"), 0);
  rig.post(Play{1.0f, 2.5, server.url("/f/tone440.mp3")});
  EXPECT_GE(rig.wait("audio-playing", 10s), 0);
}

TEST(Engine, WithoutAnyOutputTheThreadEndsAndCommandsFail) {
  EngineRig rig(EngineRig::fast_options(), std::nullopt, "no-such-driver");
  ASSERT_GE(rig.wait_log("[VLQv1.0.4] Audio output error: "), 0);
  const auto deadline = Clock::now() + 10s;
  while (!rig.ended() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(rig.ended());
  std::lock_guard lock(rig.app().audio->mutex);
  EXPECT_FALSE(rig.app().audio->sender.send(Pause{}));
}

struct DriverCase {
  const char* driver;
};
class DeviceListing : public ::testing::TestWithParam<const char*> {};

TEST_P(DeviceListing, ListsTheDriversDevicesAndNamesTheDefaultConsistently) {
  setenv("SDL_AUDIODRIVER", GetParam(), 1);
  const auto names = audio::list_output_devices();
  EXPECT_EQ(audio::output_driver_name(), GetParam());
  const auto def = audio::default_output_device_name();
  if (def) {
    EXPECT_NE(std::find(names.begin(), names.end(), *def), names.end());
  }
  for (const auto& n : names) EXPECT_FALSE(n.empty());
  // Opening a listed name works and needs no fallback.
  if (!names.empty()) {
    setenv("SDL_DISKAUDIOFILE", (temp_dir() / "list.raw").c_str(), 1);
    auto out = audio::open_output_device(names.front());
    EXPECT_TRUE(out) << (out ? "" : out.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DeviceListing, ::testing::Values("disk", "dummy"));

TEST(OutputBackend, DeviceQueriesDoNotWaitForADeviceBeingClosed) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (temp_dir() / "close.raw").c_str(), 1);
  auto backend = audio::make_sdl_backend();
  // Closing a device waits for its callback to return, as a slow sound server makes a close or
  // an open wait; this callback returns only when the test lets it.
  std::mutex mutex;
  std::condition_variable cv;
  bool in_callback = false, release = false;
  auto stream = backend->open(std::nullopt, [&](float* out, int frames) {
    std::memset(out, 0, sizeof(float) * 2 * std::size_t(frames));
    std::unique_lock lock(mutex);
    in_callback = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(stream) << stream.error();
  auto device = stream.take();
  device->start();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return in_callback; }));
  }
  std::thread closer([&] { device.reset(); });
  // The callback is let go after 2 s whatever happens, so a query stuck behind the close ends too.
  std::thread releaser([&] {
    std::this_thread::sleep_for(2s);
    std::lock_guard lock(mutex);
    release = true;
    cv.notify_all();
  });
  std::this_thread::sleep_for(100ms);  // let the close start waiting (it holds the device lock)
  const auto started = Clock::now();
  const auto names = backend->list_devices();
  (void)backend->default_device_name();
  const auto driver = backend->driver_name();
  const auto took = Clock::now() - started;
  releaser.join();
  closer.join();
  EXPECT_TRUE(names.has_value());
  EXPECT_EQ(driver, "disk");
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace vlq::test

namespace vlq::test {
namespace {

// A child process started by the test, ended by its pid when the test ends.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// True once the mount answers with audio bytes.
bool mount_ready(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::size_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void* ud) -> size_t {
    *static_cast<std::size_t*>(ud) += s * n;
    return 0;  // one chunk is enough: abort
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return got > 0;
}

TEST(Engine, LiveStreamFromARealIcecastServer) {
  if (access("/usr/bin/icecast2", X_OK) != 0 || access("/usr/bin/ezstream", X_OK) != 0)
    GTEST_SKIP() << "icecast2 and ezstream are not installed";
  // Icecast drops to nobody when started as root: its folder must be reachable for that user.
  char tmpl[] = "/tmp/vlq-icecast-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  const int port = free_port();
  const std::string password = "pw" + std::to_string(port) + std::to_string(getpid());
  {
    std::ofstream ice(dir / "icecast.xml");
    ice << "<icecast><limits><sources>2</sources></limits>"
        << "<authentication><source-password>" << password << "</source-password>"
        << "<admin-user>admin</admin-user><admin-password>" << password << "x</admin-password></authentication>"
        << "<hostname>127.0.0.1</hostname><location>test</location><admin>test@localhost</admin>"
        << "<listen-socket><port>" << port << "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
        << "<paths><logdir>" << dir.string() << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
        << "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
        << "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>1</loglevel></logging>";
    if (geteuid() == 0)
      ice << "<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>";
    ice << "</icecast>\n";
    std::ofstream ez(dir / "ezstream.xml");
    ez << "<ezstream><servers><server><hostname>127.0.0.1</hostname><port>" << port << "</port><password>" << password
       << "</password></server></servers><streams><stream><mountpoint>/stream</mountpoint><format>MP3</format>"
       << "</stream></streams><intakes><intake><filename>" << fixtures_dir() << "/tone1k.mp3</filename>"
       << "</intake></intakes></ezstream>\n";
  }
  std::filesystem::permissions(dir / "ezstream.xml", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct RemoveDir {
    std::filesystem::path dir;
    ~RemoveDir() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove_dir{dir};
  Child icecast({"icecast2", "-c", (dir / "icecast.xml").string()});
  ASSERT_TRUE(icecast.started());
  // ezstream gives up when the server is not listening yet.
  const auto listening = [port] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  };
  const auto listen_deadline = Clock::now() + 10s;
  while (!listening() && Clock::now() < listen_deadline) std::this_thread::sleep_for(20ms);
  // ezstream needs the server up; it is restarted until the mount plays.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream";
  std::unique_ptr<Child> ezstream;
  const auto deadline = Clock::now() + 20s;
  auto next_start = Clock::now();
  while (!mount_ready(url) && Clock::now() < deadline) {
    if (Clock::now() >= next_start) {
      ezstream.reset();
      ezstream = std::make_unique<Child>(std::vector<std::string>{"ezstream", "-c", (dir / "ezstream.xml").string()});
      next_start = Clock::now() + 3s;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(mount_ready(url)) << "the Icecast mount did not come up";

  EngineRig rig;
  rig.post(SetVolume{1.0f});
  rig.post(PlayLive{url});
  ASSERT_GE(rig.wait("audio-playing", 10s), 0);
  const std::size_t from = capture_frames(rig);
  EXPECT_LT(rig.wait("audio-progress", 2s), 0);
  const std::size_t to = capture_frames(rig);
  EXPECT_LT(rig.wait("audio-ended", 10ms), 0);
  EXPECT_NEAR(tone_amplitude(rig.capture(), from + 4410, to, 1000), 0.5, 0.08);
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped"), 0);
}

}  // namespace
}  // namespace vlq::test
