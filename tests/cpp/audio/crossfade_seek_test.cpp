// Preload, crossfade, the seek worker and seeking, heard through the disk driver's capture.
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "audio/seek_worker.h"
#include "engine_rig.h"

namespace vlq::test {
namespace {

using namespace std::chrono_literals;
using audio::CancelPreload;
using audio::CrossfadeTo;
using audio::Pause;
using audio::Play;
using audio::PlayLive;
using audio::PreloadNext;
using audio::Resume;
using audio::Seek;
using audio::SoftFadeIn;
using audio::SoftFadeOut;
using audio::SetOutputDevice;
using audio::SetVolume;
using audio::Stop;

std::size_t capture_frames() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(temp_dir() / "capture.raw", ec);
  return ec ? 0 : static_cast<std::size_t>(size / 8);
}

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Waits until the seek log has a line containing `text`.
bool wait_log_file(const std::filesystem::path& p, const std::string& text, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    for (const auto& l : lines_of(p))
      if (l.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::filesystem::path seek_log() { return *EngineRig::fast_options().seek_log_path; }

TEST(Crossfade, FromA440ToneIntoA1kToneFollowsTheEqualPowerRamps) {
  TestServer server;
  EngineRig rig;
  rig.post(SetVolume{1.0f});
  const std::string outgoing = server.url("/f/tone440_long.mp3"), incoming = server.url("/f/tone1k.mp3?sig=abc");
  rig.post(Play{1.0f, 8.0, outgoing});
  ASSERT_GE(rig.wait_pos(1.0), 0);
  rig.post(CrossfadeTo{1.0f, 6.0, incoming});
  const long started = rig.wait_log("[VLQv1.0.5] Crossfade started \u2192 target=" + server.url("/f/tone1k.mp3"));
  ASSERT_GE(started, 0);
  const std::size_t noticed = capture_frames();
  const auto noticed_at = Clock::now();
  const long playing = rig.wait("audio-playing", 10s, {}, std::size_t(started));
  ASSERT_GE(playing, 0);
  const long progress = rig.wait("audio-progress", 5s, {}, std::size_t(playing));
  ASSERT_GE(progress, 0);
  const auto first = rig.rec.all()[progress].payload;
  EXPECT_EQ(first["track_id"], incoming);
  EXPECT_NEAR(first["pos"].get<double>(), 3.0, 0.25);
  EXPECT_EQ(first["dur"], 6.0);

  // The log lines, in order.
  const std::string pending = "[VLQv1.0.5] Crossfade pending (downloading): " + server.url("/f/tone1k.mp3");
  const long l1 = rig.wait_log(pending, 1s);
  const long l2 = rig.wait_log("[VLQv1.0.5] Preloaded: " + server.url("/f/tone1k.mp3") + " (", 1s);
  const long l3 = rig.wait_log("[VLQv1.0.5] Crossfade complete \u2192 current_url=Some(\"" +
                                   server.url("/f/tone1k.mp3") + "\") track_dur=6.0",
                               1s);
  ASSERT_GE(l1, 0);
  ASSERT_GE(l2, 0);
  ASSERT_GE(l3, 0);
  EXPECT_LT(l1, l2);
  EXPECT_LT(l2, started);
  EXPECT_LT(started, l3);
  EXPECT_NE(rig.rec.all()[l2].payload.get<std::string>().find(" bytes) [pending xfade target]"), std::string::npos);
  EXPECT_EQ(server.stats()["gets"]["/f/tone1k.mp3"], 1);

  // The capture, in 100 ms windows from the ramp's start: cos and sin of the quarter turn.
  ASSERT_GE(rig.wait_pos(3.8, 5s, std::size_t(playing)), 0);
  // The ramp follows the clock, while the disk driver's capture runs a little fast or slow of it:
  // it sleeps whole milliseconds per block, and each block's mixing adds to that (more so in the
  // sanitizer build). The windows below are laid out at the pace the capture actually grew.
  const double rate = double(capture_frames() - noticed) /
                      std::chrono::duration<double>(Clock::now() - noticed_at).count();
  EXPECT_NEAR(rate, 44'100, 44'100 * 0.2);
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped"), 0);
  const auto pcm = rig.capture();
  // The ramp's start in the capture: where the incoming tone rises through a tenth of its
  // amplitude (0.191 s into the ramp), found near the moment the log line was seen.
  std::size_t ramp_start = 0;
  const std::size_t search_from = noticed > 44'100 ? noticed - 44'100 : 0;
  for (std::size_t f = search_from; f + 882 < pcm.size() / 2; f += 441)
    if (tone_amplitude(pcm, f, f + 882, 1000) > 0.05) {
      ramp_start = f + 441 - std::size_t(0.191 * rate);
      break;
    }
  ASSERT_GT(ramp_start, 0u);
  const auto w = std::size_t(0.1 * rate);
  int checked = 0;
  for (int i = 1; i < 29; ++i) {
    const std::size_t from = ramp_start + std::size_t(i * 0.1 * rate), to = from + w;
    const double t = (i + 0.5) * 0.1 / 3.0;
    const double a440 = tone_amplitude(pcm, from, to, 440), a1k = tone_amplitude(pcm, from, to, 1000);
    EXPECT_NEAR(a440, 0.5 * std::cos(t * M_PI / 2), 0.08) << "window " << i;
    EXPECT_NEAR(a1k, 0.5 * std::sin(t * M_PI / 2), 0.08) << "window " << i;
    EXPECT_NEAR(a440 * a440 + a1k * a1k, 0.25, 0.05) << "window " << i;
    ++checked;
  }
  EXPECT_EQ(checked, 28);
  // After the ramp only the incoming track plays.
  const std::size_t after = ramp_start + std::size_t(3.3 * rate);
  EXPECT_LT(tone_amplitude(pcm, after, after + w, 440), 0.01);
  EXPECT_NEAR(tone_amplitude(pcm, after, after + w, 1000), 0.5, 0.05);
}

TEST(Crossfade, PreloadedTracksPlayAndCrossfadeWithoutAnotherDownload) {
  TestServer server;
  EngineRig rig;
  const std::string a = server.url("/f/tone440.mp3"), b = server.url("/f/tone1k.mp3"), c = server.url("/f/tone440_long.mp3");
  rig.post(PreloadNext{2.5, a});
  rig.post(PreloadNext{2.5, a});  // a repeat starts nothing
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Preloaded: " + a + " ("), 0);
  rig.post(Play{1.0f, 2.5, a});
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Play (preloaded): " + a), 0);
  ASSERT_GE(rig.wait("audio-playing"), 0);
  // Preload B, then C before B is wanted: B's result is kept only if it was the one awaited.
  rig.post(PreloadNext{6.0, b});
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Preloaded: " + b + " ("), 0);
  const std::size_t mark = rig.rec.size();
  rig.post(CrossfadeTo{1.0f, 6.0, b});
  const long ready = rig.wait_log("[VLQv1.0.5] Crossfade pending (preloaded ready): " + b, 5s, mark);
  ASSERT_GE(ready, 0);
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Crossfade started", 5s, mark), 0);
  rig.post(CrossfadeTo{1.0f, 6.0, c});  // ignored while the ramp runs
  ASSERT_GE(rig.wait("audio-playing", 10s, {}, mark), 0);
  EXPECT_LT(rig.wait_log("[VLQv1.0.5] Crossfade pending", 10ms, std::size_t(ready) + 1), 0);
  const auto gets = server.stats()["gets"];
  EXPECT_EQ(gets["/f/tone440.mp3"], 1);  // no stream and no warm-up for a preloaded play
  EXPECT_EQ(gets["/f/tone1k.mp3"], 1);
  EXPECT_FALSE(gets.contains("/f/tone440_long.mp3"));
}

TEST(Crossfade, StalePreloadsAreDiscardedAndCancelForgetsTheTarget) {
  TestServer server;
  EngineRig rig;
  const std::string held = server.url("/held/tone440.mp3"), fast = server.url("/f/tone1k.mp3");
  rig.post(PreloadNext{2.5, held});
  // The server holds A's answer until it is released: B is asked for while A's download runs.
  ASSERT_TRUE(server.wait_requested("/held/tone440.mp3"));
  rig.post(PreloadNext{6.0, fast});
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Preloaded: " + fast + " ("), 0);
  server.release();
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Discarded stale preload: " + held, 10s), 0);
  // CancelPreload forgets a waiting target: its bytes arrive as a stale preload. Both come in one
  // batch, so the target cannot arrive before CancelPreload.
  rig.post(Play{1.0f, 8.0, server.url("/f/tone440_long.mp3")});
  ASSERT_GE(rig.wait("audio-playing"), 0);
  const std::size_t mark = rig.rec.size();
  ASSERT_TRUE(rig.post_together({CrossfadeTo{1.0f, 2.5, server.url("/slow/tone440.mp3?2")}, CancelPreload{}}));
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Discarded stale preload: " + server.url("/slow/tone440.mp3"), 10s, mark), 0);
  EXPECT_LT(rig.wait_log("[VLQv1.0.5] Crossfade started", 300ms, mark), 0);
}

// A crossfade whose target cannot come never leaves the player silent and stuck: the page is told
// with audio-error (stage "crossfade"), the outgoing track plays on and ends as usual.
TEST(Crossfade, FailedTargetsLetTheOutgoingTrackPlayOnAndEnd) {
  TestServer server;
  struct Case {
    const char* path;
    const char* line;
  } cases[] = {
      {"/status/404", "[VLQv1.0.5] Preload failed: "},
      {"/f/garbage.mp3", "[VLQv1.0.1] Xfade decode (20000 bytes): "},
  };
  for (const auto& c : cases) {
    EngineRig rig;
    rig.post(SetVolume{1.0f});
    rig.post(Play{1.0f, 2.5, server.url("/f/tone440.mp3")});
    ASSERT_GE(rig.wait_pos(0.5), 0);
    const std::string target = server.url(c.path);
    rig.post(CrossfadeTo{1.0f, 6.0, target});
    ASSERT_GE(rig.wait_log(c.line), 0) << c.path;
    const long error = rig.wait("audio-error", 5s, [&](const json& p) {
      return p["track_id"] == target && p["stage"] == "crossfade";
    });
    ASSERT_GE(error, 0) << c.path;
    const std::size_t from = capture_frames();
    ASSERT_GE(rig.wait("audio-ended", 10s, {}, std::size_t(error)), 0) << c.path;
    const std::size_t to = capture_frames();
    if (to > from + 8820) {
      EXPECT_NEAR(tone_amplitude(rig.capture(), from, to - 4410, 440), 0.5, 0.08) << c.path;
    }
    EXPECT_LT(rig.wait("audio-playing", 10ms, {}, std::size_t(error)), 0);
  }
}

TEST(Crossfade, ATargetThatFailsAfterTheTrackEndedStillEndsIt) {
  TestServer server;
  auto options = EngineRig::fast_options();
  options.download_stall_timeout_ms = 3500;
  EngineRig rig(options);
  rig.post(Play{1.0f, 2.5, server.url("/f/tone440.mp3")});
  ASSERT_GE(rig.wait("audio-playing"), 0);
  const std::string target = server.url("/stall-head/next.mp3");
  rig.post(CrossfadeTo{1.0f, 6.0, target});
  const long first_end = rig.wait("audio-ended", 10s);
  ASSERT_GE(first_end, 0);  // the page ignores this one while it waits for the crossfade
  const long error = rig.wait("audio-error", 15s, [&](const json& p) { return p["track_id"] == target; });
  ASSERT_GE(error, 0);
  EXPECT_GT(error, first_end);
  EXPECT_GE(rig.wait("audio-ended", 2s, {}, std::size_t(error)), 0);
}

TEST(Crossfade, ATricklingTargetFailsInBoundedTimeAndThePageIsTold) {
  TestServer server;
  struct Case {
    const char* name;
    long min_bytes_per_s;
    long dry_wait_ms;
    const char* line;
  } cases[] = {
      // Slower than the minimum speed: the download itself fails.
      {"minimum speed", 8192, 60'000, "[VLQv1.0.5] Preload failed: "},
      // Fast enough not to fail, too slow to come before the outgoing track ran dry.
      {"dry wait", 0, 2500, "[VLQv1.0.5] Crossfade target not ready: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = EngineRig::fast_options();
    options.download_min_bytes_per_s = c.min_bytes_per_s;
    options.download_min_speed_window_ms = 2000;
    options.crossfade_dry_wait_ms = c.dry_wait_ms;
    EngineRig rig(options);
    rig.post(Play{1.0f, 2.5, server.url("/f/tone440.mp3")});
    ASSERT_GE(rig.wait("audio-playing"), 0);
    const std::string target = server.url("/trickle/tone1k.mp3");
    rig.post(CrossfadeTo{1.0f, 6.0, target});
    ASSERT_GE(rig.wait_log(c.line, 15s), 0);
    const long error = rig.wait("audio-error", 5s, [&](const json& p) {
      return p["track_id"] == target && p["stage"] == "crossfade";
    });
    ASSERT_GE(error, 0);
    // The end that lets the page advance comes after the failure (the first one, while the
    // crossfade was awaited, is ignored by the page).
    EXPECT_GE(rig.wait("audio-ended", 5s, {}, std::size_t(error)), 0);
    EXPECT_LT(rig.wait("audio-playing", 10ms, {}, std::size_t(error)), 0);
    if (c.dry_wait_ms < 60'000) {
      // The silence between the outgoing track's end and the failure is the awaited track's stall,
      // reported a second after the outgoing track ran dry and over before the failure.
      const long first_end = rig.wait("audio-ended", 10ms);
      const long stalled = rig.wait("audio-stalled", 10ms, [&](const json& p) {
        return p["track_id"] == target && p["stalled"] == true;
      });
      const long over = rig.wait("audio-stalled", 10ms, [&](const json& p) {
        return p["track_id"] == target && p["stalled"] == false;
      });
      ASSERT_GE(stalled, 0);
      ASSERT_GE(over, 0);
      EXPECT_GT(stalled, first_end);
      EXPECT_LT(over, error);
    }
  }
}

// A pause during the ramp pauses the player as a whole: both tracks fall silent, the ramp and the
// clock hold (no start of the incoming track while paused), and Resume plays on from there, the
// rest of the ramp included.
TEST(Crossfade, APauseDuringTheRampHoldsBothTracksAndTheRampUntilResume) {
  TestServer server;
  EngineRig rig;
  rig.post(SetVolume{1.0f});
  const std::string outgoing = server.url("/f/tone440_long.mp3"), incoming = server.url("/f/tone1k.mp3");
  rig.post(Play{1.0f, 8.0, outgoing});
  ASSERT_GE(rig.wait_pos(1.0), 0);
  rig.post(CrossfadeTo{1.0f, 6.0, incoming});
  const long started = rig.wait_log("[VLQv1.0.5] Crossfade started");
  ASSERT_GE(started, 0);
  const long into_ramp = rig.wait("audio-progress", 10s, {}, std::size_t(started));
  ASSERT_GE(into_ramp, 0);
  ASSERT_GE(rig.wait_pos(rig.rec.all()[std::size_t(into_ramp)].payload["pos"].get<double>() + 1.0, 10s,
                         std::size_t(into_ramp)),
            0);
  // The page's pause: a short fade out, then the pause.
  rig.post(SoftFadeOut{0.2f});
  ASSERT_GE(rig.wait("audio-progress", 5s, {}, rig.rec.size()), 0);
  ASSERT_GE(rig.wait("audio-progress", 5s, {}, rig.rec.size()), 0);
  ASSERT_GE(rig.wait("audio-progress", 5s, {}, rig.rec.size()), 0);
  rig.post(Pause{});
  const std::size_t paused = rig.rec.size();
  const std::size_t paused_frames = capture_frames();
  // Unpaused, the ramp would have completed within its last two seconds.
  EXPECT_LT(rig.wait("audio-playing", 3s, {}, paused), 0) << "the incoming track started during the pause";
  const std::size_t held_frames = capture_frames();
  std::vector<double> held;
  for (std::size_t i = paused; i < rig.rec.size(); ++i) {
    const auto r = rig.rec.all()[i];
    if (r.name != "audio-progress") continue;
    EXPECT_EQ(r.payload["track_id"], outgoing);
    held.push_back(r.payload["pos"].get<double>());
  }
  ASSERT_GE(held.size(), 10u);
  // The first report may still predate the pause's handling; from the second on nothing moves.
  for (std::size_t i = 2; i < held.size(); ++i) EXPECT_DOUBLE_EQ(held[i], held[1]) << i;

  const auto resumed_at = Clock::now();
  rig.post(Resume{});
  rig.post(SoftFadeIn{0.2f});
  const long playing = rig.wait("audio-playing", 10s, {}, paused);
  ASSERT_GE(playing, 0);
  // The rest of the ramp (about two seconds of it) played after Resume.
  EXPECT_GT(std::chrono::duration<double>(rig.rec.all()[std::size_t(playing)].at - resumed_at).count(), 1.2);
  const long progress = rig.wait("audio-progress", 5s, {}, std::size_t(playing));
  ASSERT_GE(progress, 0);
  EXPECT_EQ(rig.rec.all()[std::size_t(progress)].payload["track_id"], incoming);
  EXPECT_NEAR(rig.rec.all()[std::size_t(progress)].payload["pos"].get<double>(), 3.0, 0.25);
  ASSERT_GE(rig.wait_pos(4.0, 5s, std::size_t(progress)), 0);
  const std::size_t late_frames = capture_frames();
  rig.post(Stop{});
  ASSERT_GE(rig.wait_log("[VLQv1.0.1] Stopped"), 0);

  // The capture: silence through the pause (past the output's own buffering), and the incoming
  // tone at full level once the ramp is over.
  const auto pcm = rig.capture();
  const std::size_t quiet_from = paused_frames + 44'100 / 2;
  ASSERT_GT(held_frames, quiet_from + 44'100);
  EXPECT_LT(rms(pcm, quiet_from, held_frames), 0.001);
  ASSERT_GT(late_frames, held_frames + 44'100 / 2);
  EXPECT_NEAR(tone_amplitude(pcm, late_frames - 44'100 / 2, late_frames, 1000), 0.5, 0.08);
  EXPECT_LT(tone_amplitude(pcm, late_frames - 44'100 / 2, late_frames, 440), 0.02);
}

// A track whose length the service gave as none (missing, 0, negative, not finite or absurd) is
// reported with the length of its audio (tone1k: 6 s), whether it is streamed, preloaded or the
// incoming track of a crossfade; the incoming track never keeps the outgoing one's length.
TEST(Crossfade, ATrackWithoutAUsableLengthIsReportedWithTheLengthOfItsAudio) {
  TestServer server;
  EngineRig rig;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const auto reported_length = [&](std::size_t from) {
    const long p = rig.wait("audio-progress", 10s, [](const json& j) { return j["pos"].get<double>() > 0; }, from);
    return p < 0 ? -1.0 : rig.rec.all()[std::size_t(p)].payload["dur"].get<double>();
  };
  int n = 0;
  for (const double hint : {0.0, -4.0, nan, inf, -inf, 1e12}) {
    SCOPED_TRACE("length hint " + std::to_string(hint));
    const std::string url = server.url("/f/tone1k.mp3?n=" + std::to_string(++n));
    const std::size_t mark = rig.rec.size();
    rig.post(Play{1.0f, hint, url});  // streamed
    EXPECT_NEAR(reported_length(mark), 6.0, 0.1);
  }
  {
    SCOPED_TRACE("preloaded");
    const std::string url = server.url("/f/tone1k.mp3?preloaded");
    rig.post(PreloadNext{0.0, url});
    ASSERT_GE(rig.wait_log("[VLQv1.0.5] Preloaded: " + server.url("/f/tone1k.mp3") + " ("), 0);
    const std::size_t mark = rig.rec.size();
    rig.post(Play{1.0f, nan, url});
    EXPECT_NEAR(reported_length(mark), 6.0, 0.1);
  }
  {
    SCOPED_TRACE("the incoming track of a crossfade");
    rig.post(Play{1.0f, 8.0, server.url("/f/tone440_long.mp3")});
    ASSERT_GE(rig.wait_pos(0.3), 0);
    rig.post(CrossfadeTo{1.0f, 0.0, server.url("/f/tone1k.mp3?incoming")});
    const long started = rig.wait_log("[VLQv1.0.5] Crossfade started");
    ASSERT_GE(started, 0);
    const long playing = rig.wait("audio-playing", 20s, {}, std::size_t(started));
    ASSERT_GE(playing, 0);
    EXPECT_NEAR(reported_length(std::size_t(playing)), 6.0, 0.1);
  }
  rig.post(Stop{});
}

TEST(Crossfade, AnOutputSwitchDuringTheRampKeepsThePageOnTheOldTrack) {
  TestServer server;
  EngineRig rig;
  const std::string outgoing = server.url("/f/tone440_long.mp3"), incoming = server.url("/f/tone1k.mp3");
  rig.post(Play{1.0f, 8.0, outgoing});
  ASSERT_GE(rig.wait_pos(1.0), 0);
  rig.post(CrossfadeTo{1.0f, 6.0, incoming});
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] Crossfade started"), 0);
  const std::size_t mark = rig.rec.size();
  rig.post(SetOutputDevice{std::nullopt});
  ASSERT_GE(rig.wait("audio-error", 5s, [&](const json& p) { return p["track_id"] == incoming && p["stage"] == "crossfade"; }, mark), 0);
  const long progress = rig.wait("audio-progress", 5s, [&](const json& p) { return p["track_id"] == outgoing; }, mark);
  ASSERT_GE(progress, 0);
  // The rebuilt track plays on without an audio-playing that the page would take for the target.
  ASSERT_GE(rig.wait("audio-progress", 5s, {}, std::size_t(progress) + 1), 0);
  EXPECT_LT(rig.wait("audio-playing", 1s, {}, mark), 0);
  EXPECT_LT(rig.wait_log("[VLQv1.0.5] Crossfade complete", 10ms, mark), 0);
}

// ---- seeking -----------------------------------------------------------------------------------

TEST(Seek, LandsOnTheAskedSecondOfATimeCodeWithItsLogLines) {
  TestServer server;
  std::filesystem::remove(seek_log());
  EngineRig rig;
  rig.post(SetVolume{1.0f});
  const std::string url = server.url("/f/timecode.mp3");
  rig.post(Play{1.0f, 10.0, url});
  ASSERT_GE(rig.wait("audio-playing"), 0);
  // The warm-up job fetched the track while it plays.
  ASSERT_TRUE(wait_log_file(seek_log(), "seek=0 pos=0.000 "));
  rig.post(Seek{6.2, 1, url});
  const long result = rig.wait("audio-seek-result", 10s);
  ASSERT_GE(result, 0);
  const auto p = rig.rec.all()[result].payload;
  EXPECT_EQ(p["request_id"], 1);
  EXPECT_EQ(p["track_id"], url);
  EXPECT_EQ(p["status"], "ready");
  EXPECT_NEAR(p["pos"].get<double>(), 6.2, 0.1);
  EXPECT_EQ(p["dur"], 10.0);
  const std::size_t from = capture_frames() + 4410;
  const long next = rig.wait("audio-progress", 5s, {}, std::size_t(result));
  ASSERT_GE(next, 0);
  EXPECT_GE(rig.rec.all()[next].payload["pos"].get<double>(), 6.2);
  ASSERT_GE(rig.wait_pos(6.75, 5s, std::size_t(result)), 0);
  const auto pcm = rig.capture();
  const std::size_t to = std::min(from + 8820, pcm.size() / 2);
  // Second 6 of the time code is 1000 Hz; its neighbours are 900 and 1100 Hz.
  EXPECT_GT(tone_amplitude(pcm, from, to, 1000), 0.4);
  EXPECT_LT(tone_amplitude(pcm, from, to, 900), 0.1);
  EXPECT_LT(tone_amplitude(pcm, from, to, 1100), 0.1);

  // A second seek uses the bytes held in memory.
  rig.post(Seek{2.0, 2, url});
  ASSERT_GE(rig.wait("audio-seek-result", 10s, [](const json& j) { return j["request_id"] == 2; }), 0);
  const auto lines = lines_of(seek_log());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" seek=0 pos=0.000 prepare_ms="), std::string::npos);
  EXPECT_NE(lines[0].find(" cached=false result=prepared"), std::string::npos);
  EXPECT_NE(lines[1].find(" seek=1 pos=6.200 prepare_ms="), std::string::npos);
  EXPECT_NE(lines[1].find(" cached=true result=prepared"), std::string::npos);
  EXPECT_NE(lines[2].find(" seek=2 pos=2.000 "), std::string::npos);
  EXPECT_EQ(server.stats()["gets"]["/f/timecode.mp3"], 2);  // the stream and the warm-up
}

TEST(Seek, RefusedAndCancelledSeeksAnswerCancelled) {
  TestServer server;
  EngineRig rig;
  const std::string url = server.url("/f/tone440_long.mp3");
  // Nothing plays yet: refused.
  rig.post(Seek{1.0, 10, url});
  ASSERT_GE(rig.wait("audio-seek-result", 5s, [](const json& p) { return p["request_id"] == 10; }), 0);
  rig.post(Play{1.0f, 8.0, url});
  ASSERT_GE(rig.wait("audio-playing"), 0);
  struct Case {
    double pos;
    std::uint64_t id;
    std::string url;
  } cases[] = {{std::nan(""), 11, url}, {INFINITY, 12, url}, {2.0, 13, server.url("/f/other.mp3")}};
  for (const auto& c : cases) {
    rig.post(Seek{c.pos, c.id, c.url});
    const long r = rig.wait("audio-seek-result", 5s, [&](const json& p) { return p["request_id"] == c.id; });
    ASSERT_GE(r, 0) << c.id;
    const auto p = rig.rec.all()[r].payload;
    EXPECT_EQ(p["status"], "cancelled");
    EXPECT_EQ(p["track_id"], c.url);
    EXPECT_FALSE(p.contains("pos"));
  }
  // A seek pending when Stop arrives is answered "cancelled" first. The worker holds the track's
  // bytes by now and answers within milliseconds, so the two come in one batch: the seek is taken,
  // and Stop follows before any cycle could take the worker's answer.
  ASSERT_TRUE(rig.post_together({Seek{3.0, 14, url}, Stop{}}));
  const long cancelled = rig.wait("audio-seek-result", 5s, [](const json& p) { return p["request_id"] == 14; });
  ASSERT_GE(cancelled, 0);
  EXPECT_EQ(rig.rec.all()[cancelled].payload["status"], "cancelled");
  const long stopped = rig.wait_log("[VLQv1.0.1] Stopped");
  EXPECT_LT(cancelled, stopped);
  // The live stream cannot seek.
  rig.post(PlayLive{server.url("/endless/tone1k.mp3")});
  ASSERT_GE(rig.wait("audio-playing", 10s, {}, std::size_t(stopped)), 0);
  rig.post(Seek{1.0, 15, server.url("/endless/tone1k.mp3")});
  const long live = rig.wait("audio-seek-result", 5s, [](const json& p) { return p["request_id"] == 15; });
  ASSERT_GE(live, 0);
  EXPECT_EQ(rig.rec.all()[live].payload["status"], "cancelled");
}

TEST(Seek, AHugePositionNeverOverflowsTheClock) {
  TestServer server;
  EngineRig rig;
  const std::string url = server.url("/f/tone440_long.mp3");
  // The longest length the service may give (a day; beyond it the audio's own length counts), and
  // an absurd seek target clamped to it: far past the audio, the start is set all the same.
  rig.post(Play{1.0f, 86'400.0, url});
  ASSERT_GE(rig.wait("audio-playing"), 0);
  rig.post(Seek{1e300, 21, url});
  const long r = rig.wait("audio-seek-result", 10s, [](const json& p) { return p["request_id"] == 21; });
  ASSERT_GE(r, 0);
  const auto result = rig.rec.all()[r].payload;
  if (result["status"] == "ready") {
    // The clock stands far along (clamped), never wrapped round to a negative or zero position.
    EXPECT_GT(result["pos"].get<double>(), 8e4);
    EXPECT_TRUE(std::isfinite(result["pos"].get<double>()));
  } else {
    EXPECT_EQ(result["status"], "failed");
  }
}

TEST(SeekWorker, EachServerFaultMapsToItsErrorCode) {
  TestServer server;
  const auto log = temp_dir() / "worker" / "seek-diagnostics.log";
  audio::SeekWorker worker(log);
  struct Case {
    std::string path;
    double target;
    const char* code;
  } cases[] = {
      {"/status/404", 1, "request_failed"},
      {"/loop/0", 1, "request_failed"},
      {"/stall-head/x.mp3", 1, "request_failed"},
      {"/status206/tone440.mp3", 1, "unexpected_response"},
      {"/huge", 1, "track_too_large"},
      {"/huge-nolength", 1, "track_too_large"},
      {"/stall-body/tone440_long.mp3", 1, "read_failed"},
      {"/truncated/tone440_long.mp3", 1, "incomplete_track"},
      {"/empty", 1, "incomplete_track"},
      {"/f/garbage.mp3", 1, "decode_failed"},
      {"/f/tone440.mp3", -1, "invalid_position"},
      {"/f/tone440.mp3", INFINITY, "invalid_position"},
      {"/f/tone440.mp3", 1.0, ""},
  };
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    worker.submit(++id, server.url(c.path), c.target, nullptr);
    std::vector<audio::SeekResult> results;
    const auto deadline = Clock::now() + 20s;
    while (results.empty() && Clock::now() < deadline) {
      results = worker.take_results();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(results.size(), 1u) << c.path;
    EXPECT_EQ(results[0].request_id, id);
    EXPECT_EQ(results[0].error_code, c.code) << c.path;
    EXPECT_EQ(results[0].decoder != nullptr, std::string(c.code).empty()) << c.path;
  }
  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string expected = std::string("result=") + (cases[i].code[0] ? cases[i].code : "prepared");
    EXPECT_EQ(lines[i].substr(lines[i].size() - expected.size()), expected) << lines[i];
  }
}

TEST(SeekWorker, ANewerSeekReplacesOlderOnesAndCancelDropsTheJob) {
  TestServer server;
  const auto log = temp_dir() / "worker2" / "seek-diagnostics.log";
  // A read time-out longer than any test: a request the server holds waits until it is released
  // or cancelled.
  audio::SeekWorker worker(log, audio::SeekClientSettings{3'000, 600'000, 600'000});
  // While the first job downloads, two more come: the last takes over its bytes.
  const std::string url = server.url("/held/tone440_long.mp3");
  worker.submit(1, url, 1.0, nullptr);
  ASSERT_TRUE(server.wait_requested("/held/tone440_long.mp3"));
  worker.submit(2, url, 2.0, nullptr);
  worker.submit(3, url, 3.0, nullptr);
  server.release();
  std::vector<audio::SeekResult> results;
  const auto deadline = Clock::now() + 20s;
  while (results.empty() && Clock::now() < deadline) {
    results = worker.take_results();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].request_id, 3u);
  EXPECT_EQ(results[0].target, 3.0);
  EXPECT_TRUE(results[0].error_code.empty());
  // A job cancelled while it downloads leaves no result and no line.
  // The worker has taken the job once the server has its request, which it never answers.
  worker.submit(4, server.url("/stall-head/tone1k.mp3"), 1.0, nullptr);
  ASSERT_TRUE(server.wait_requested("/stall-head/tone1k.mp3"));
  worker.cancel();
  worker.submit(5, url, 0.0, nullptr);  // cached: the worker keeps the last track it fetched
  results.clear();
  const auto deadline2 = Clock::now() + 20s;
  while (results.empty() && Clock::now() < deadline2) {
    results = worker.take_results();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].request_id, 5u);
  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" seek=3 pos=3.000 "), std::string::npos);
  EXPECT_NE(lines[0].find(" cached=false "), std::string::npos);
  EXPECT_NE(lines[1].find(" seek=5 pos=0.000 "), std::string::npos);
  EXPECT_NE(lines[1].find(" cached=true "), std::string::npos);
}

TEST(SeekLog, RotatesAbove128KiBAndWritesOneLineInItsFormat) {
  const auto dir = temp_dir() / "rotation";
  const auto log = dir / "seek-diagnostics.log";
  const auto previous = dir / "seek-diagnostics.previous.log";
  for (std::size_t size : {std::size_t(131'072), std::size_t(131'073)}) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(previous) << "old generation\n";
    std::ofstream(log) << std::string(size - 1, 'x') << "\n";
    audio::write_seek_diagnostics(log, 7, 83.5, 41ms, true, std::nullopt);
    const auto lines = lines_of(log);
    if (size == 131'072) {
      EXPECT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines_of(previous), std::vector<std::string>{"old generation"});
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(std::filesystem::file_size(previous), size);
    }
    const std::string& line = lines.back();
    const auto space = line.find(' ');
    const long long ms = std::stoll(line.substr(0, space));
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(double(ms), double(now), 10'000.0);
    EXPECT_EQ(line.substr(space), " seek=7 pos=83.500 prepare_ms=41 cached=true result=prepared");
  }
  // Without a log path nothing is written and nothing fails.
  audio::write_seek_diagnostics(std::nullopt, 1, 1.0, 1ms, false, std::string("seek_failed"));
}

}  // namespace
}  // namespace vlq::test
