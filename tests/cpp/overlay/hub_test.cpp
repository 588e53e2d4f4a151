/*
 * Checks what overlay clients receive from the hub and what state it holds afterwards. A setter or
 * audio listener changes the state and broadcasts a text, a receiver obtained from subscribe()
 * collects these texts, and drain() turns them into a list to compare with the expected one. The
 * snapshot is checked as well, because some changes are stored without being sent. Later tests
 * cover the greeting, receivers that fall behind, two threads writing at once, and the wake-up
 * callbacks of the channel.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "overlay/overlay_hub.h"

namespace {

using namespace vlq::overlay;
using vlq::json;
using vlq::OverlayHub;

// Reads without blocking until nothing is left, so everything to be seen must have been sent
// before the call. A gap is kept in the list as a marker with the number of lost messages, which
// lets a test check where it lies.
std::vector<std::string> drain(BroadcastChannel::Receiver& rx) {
  std::vector<std::string> out;
  SharedText text;
  std::uint64_t lost = 0;
  while (true) {
    auto status = rx.try_recv(text, lost);
    if (status == BroadcastChannel::RecvStatus::Empty) break;
    if (status == BroadcastChannel::RecvStatus::Lagged) {
      out.push_back("<lagged " + std::to_string(lost) + ">");
      // A lag is not the end: the receiver has been moved on to the oldest message still held, and
      // the next attempt returns that one.
      continue;
    }
    out.push_back(*text);
  }
  return out;
}

TrackInfo track(const char* title, double duration = 100) { return TrackInfo{title, "Artist", "", duration, {}}; }

// Built with the same writer the hub's messages are compared against, so these checks are about
// which track is sent and when, not about the JSON layout.
std::string track_msg(const char* title, double duration = 100) {
  return write_ws_message(ws::Track{track(title, duration)});
}

// Written out by hand, unlike the track messages, so a change in member order or number format
// fails here. Whole numbers must keep their fraction, as in 0.0.
const std::string kPlayTrue = R"({"type":"play_state","playing":true})";
const std::string kPlayFalse = R"({"type":"play_state","playing":false})";
const std::string kTrackNull = R"({"type":"track","track":null})";
const std::string kProgressZero = R"({"type":"progress","pos":0.0,"dur":0.0})";

// Each case has a fresh hub and subscribes between before and action, so messages from the
// preparation do not show up in the expected list. An empty before or check is skipped.
TEST(OverlayHub, BroadcastSequencesPerTrigger) {
  struct Case {
    const char* name;
    std::function<void(OverlayHub&)> before;  // not observed
    std::function<void(OverlayHub&)> action;
    std::vector<std::string> expected;
    std::function<void(const Snapshot&)> check;
  };
  const Case cases[] = {
      {"staging alone sends nothing and changes nothing visible", nullptr,
       [](OverlayHub& h) { h.stage_track(track("A")); }, {},
       [](const Snapshot& s) { EXPECT_FALSE(s.track); }},
      {"the last staged track is promoted on audio-playing", nullptr,
       [](OverlayHub& h) {
         // B overwrites A in the single staging place, so the start of audio sends only B and then
         // the play state, and the duration becomes B's 200.
         h.stage_track(track("A"));
         h.stage_track(track("B", 200));
         on_audio_playing(h);
       },
       {track_msg("B", 200), kPlayTrue},
       [](const Snapshot& s) {
         ASSERT_TRUE(s.track);
         EXPECT_EQ(s.track->title, "B");
         EXPECT_EQ(s.dur, 200);
         EXPECT_TRUE(s.playing);
       }},
      {"audio-playing with nothing staged only plays", [](OverlayHub& h) { h.set_live(true, track("L", 0)); },
       [](OverlayHub& h) { on_audio_playing(h); }, {kPlayTrue},
       [](const Snapshot& s) { EXPECT_EQ(s.track->title, "L"); }},
      {"promotion keeps the last position", [](OverlayHub& h) { h.set_progress(42, 100); },
       [](OverlayHub& h) {
         // Promotion changes track and duration but sends no progress: position 42 stays beside
         // the new duration of 300 until the next progress report.
         h.stage_track(track("N", 300));
         on_audio_playing(h);
       },
       {track_msg("N", 300), kPlayTrue},
       [](const Snapshot& s) {
         EXPECT_EQ(s.pos, 42);
         EXPECT_EQ(s.dur, 300);
       }},
      {"live with a track shows it at once at 0:00, whatever position the catalogue track had",
       [](OverlayHub& h) { h.set_progress(18.12, 100); },
       [](OverlayHub& h) { h.set_live(true, track("Live", 0)); },
       {track_msg("Live", 0), kProgressZero},
       [](const Snapshot& s) {
         // Going live resets the position, here from 18.12 to 0, and sends that at once, since a
         // position from the former track would make no sense for the stream.
         EXPECT_TRUE(s.is_live);
         EXPECT_EQ(s.pos, 0);
         EXPECT_EQ(s.dur, 0);
       }},
      {"live off without a track only flips the flag", [](OverlayHub& h) { h.set_live(true, track("Live", 0)); },
       [](OverlayHub& h) { h.set_live(false, std::nullopt); }, {},
       [](const Snapshot& s) {
         EXPECT_FALSE(s.is_live);
         EXPECT_EQ(s.track->title, "Live");
       }},
      {"a track staged before Live Radio does not replace it when the stream starts",
       [](OverlayHub& h) {
         // Going live drops what was staged. If S survived, the stream's own audio-playing would
         // put S in place of the live track.
         h.stage_track(track("S"));
         h.set_live(true, track("Live", 0));
       },
       [](OverlayHub& h) { on_audio_playing(h); }, {kPlayTrue},
       [](const Snapshot& s) { EXPECT_EQ(s.track->title, "Live"); }},
      {"a track staged after leaving Live Radio replaces it at the next start",
       [](OverlayHub& h) {
         // Here staging comes after live mode has ended, so nothing drops S and the next start
         // promotes it.
         h.set_live(true, track("Live", 0));
         h.set_live(false, std::nullopt);
         h.stage_track(track("S"));
       },
       [](OverlayHub& h) { on_audio_playing(h); }, {track_msg("S"), kPlayTrue},
       [](const Snapshot& s) { EXPECT_EQ(s.track->title, "S"); }},
      {"a track the page stands on without playing it is shown at once at 0:00",
       [](OverlayHub& h) {
         // Leaves Old shown at 22 of 22 seconds with Failed staged, the situation in which a stale
         // position would be easiest to notice.
         h.stage_track(track("Old", 22));
         on_audio_playing(h);
         h.set_progress(22, 22);
         h.stage_track(track("Failed", 200));
       },
       [](OverlayHub& h) {
         // Shows the track without waiting for audio, sets the position to 0 and empties the
         // staging place. That is why the later audio-playing sends the play state alone and no
         // second track message.
         h.show_stopped(track("Failed", 200));
         on_audio_stopped(h);
         on_audio_playing(h);  // nothing staged any more
       },
       {track_msg("Failed", 200), R"({"type":"progress","pos":0.0,"dur":200.0})", kPlayFalse, kPlayTrue},
       [](const Snapshot& s) {
         EXPECT_EQ(s.track->title, "Failed");
         EXPECT_EQ(s.pos, 0);
         EXPECT_EQ(s.dur, 200);
       }},
      {"clear sends track null then play_state false and resets volume",
       [](OverlayHub& h) {
         h.set_volume(0.7, true);
         h.stage_track(track("P"));
       },
       [](OverlayHub& h) {
         // The volume goes from 0.7 to 0 and muted to false without a volume message; a client
         // learns of it only from a snapshot or the next volume change.
         h.clear();
         on_audio_playing(h);  // the staged track was dropped too
       },
       {kTrackNull, kPlayFalse, kPlayTrue},
       [](const Snapshot& s) {
         EXPECT_FALSE(s.track);
         EXPECT_EQ(s.volume, 0);
         EXPECT_FALSE(s.muted);
       }},
      {"a track that ran out or a stopped engine plays no more; the track stays shown",
       [](OverlayHub& h) {
         h.stage_track(track("E"));
         on_audio_playing(h);
       },
       [](OverlayHub& h) { on_audio_stopped(h); }, {kPlayFalse},
       [](const Snapshot& s) {
         EXPECT_FALSE(s.playing);
         EXPECT_EQ(s.track->title, "E");
       }},
      {"volume is stored and sent unchanged, twice", nullptr,
       [](OverlayHub& h) {
         // Values are neither limited to a range nor compared with the last one, so 1.5 and -1
         // pass through and the repeated call sends a second identical message.
         h.set_volume(1.5, false);
         h.set_volume(1.5, false);
         h.set_volume(-1, true);
       },
       {R"({"type":"volume","volume":1.5,"muted":false})", R"({"type":"volume","volume":1.5,"muted":false})",
        R"({"type":"volume","volume":-1.0,"muted":true})"},
       [](const Snapshot& s) { EXPECT_EQ(s.volume, -1); }},
      {"progress listener reads P and ignores the rest", nullptr,
       [](OverlayHub& h) {
         // Only pos and dur have to be present as numbers. A null position or text that is not
         // JSON is dropped without a message, and the state keeps its last values.
         on_audio_progress(h, R"({"track_id":"u","pos":5,"dur":200.5})");
         on_audio_progress(h, "not json");
         on_audio_progress(h, R"({"track_id":"u","pos":null,"dur":1})");
         on_audio_progress(h, R"({"pos":6,"dur":7,"more":true})");
       },
       {R"({"type":"progress","pos":5.0,"dur":200.5})", R"({"type":"progress","pos":6.0,"dur":7.0})"},
       [](const Snapshot& s) { EXPECT_EQ(s.pos, 6); }},
      {"config for any name is stored and sent", nullptr,
       [](OverlayHub& h) { h.set_config("nobody-uses-this", json{{"x", 1}}); },
       {R"({"type":"config","overlay":"nobody-uses-this","config":{"x":1}})"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayHub hub;
    if (c.before) c.before(hub);
    // Only the receiver is kept; the greeting texts that come with it are not part of the
    // broadcast and so never appear in drain().
    auto rx = hub.subscribe().receiver;
    c.action(hub);
    EXPECT_EQ(drain(rx), c.expected);
    if (c.check) c.check(hub.snapshot());
  }
}

TEST(OverlayHub, LoadConfigsTakesObjectsOnly) {
  for (const char* current : {"[1,2]", "null", "\"text\"", "5"}) {
    OverlayHub hub;
    // Anything but an object leaves the configs as the empty object they start as, so readers can
    // always treat them as one.
    load_overlay_configs(hub, json::parse(current));
    EXPECT_EQ(hub.configs(), json::object()) << current;
  }
  OverlayHub hub;
  auto rx = hub.subscribe().receiver;
  load_overlay_configs(hub, json::parse(R"({"vinyl":{"popup":5},"ticker":{"accent":""}})"));
  EXPECT_EQ(hub.configs(), json::parse(R"({"ticker":{"accent":""},"vinyl":{"popup":5}})"));
  // Loading fills the store silently, unlike set_config, which broadcasts each change.
  EXPECT_TRUE(drain(rx).empty());
  // The names come in alphabetical order here, while the snapshot message sent to clients has
  // track first, so the two texts cannot stand in for each other.
  EXPECT_EQ(dump_compact(api_state_value(hub.snapshot(), hub.configs())),
            R"({"configs":{"ticker":{"accent":""},"vinyl":{"popup":5}},"dur":0.0,"isLive":false,"muted":false,"playing":false,"pos":0.0,"track":null,"volume":0.0})");
}

// A new client gets the current state as two texts and after that only what changes later. Nothing
// may be missed or sent twice between the two.
TEST(OverlayHub, GreetingThenOnlyLaterChanges) {
  OverlayHub hub;
  hub.set_playing(true);
  hub.set_config("vinyl", json{{"accent", "#ff00ff"}});
  auto g = hub.subscribe();
  EXPECT_EQ(*g.snapshot_text,
            R"({"type":"snapshot","snapshot":{"track":null,"playing":true,"pos":0.0,"dur":0.0,"volume":0.0,"muted":false,"isLive":false}})");
  EXPECT_EQ(*g.configs_text, R"({"type":"configs","configs":{"vinyl":{"accent":"#ff00ff"}}})");
  // Both changes made before subscribing are already in the greeting and must not be delivered
  // again.
  EXPECT_TRUE(drain(g.receiver).empty());
  hub.set_playing(false);
  EXPECT_EQ(drain(g.receiver), std::vector<std::string>{kPlayFalse});
}

// The channel holds 64 messages for a receiver. Of 70 sent, numbers 0 to 5 are lost, so the slow
// one gets a marker for 6 and then 6 to 69, which makes 65 entries.
TEST(OverlayHub, SlowReceiverLosesTheOldestAndGoesOn) {
  OverlayHub hub;
  auto slow = hub.subscribe().receiver;
  auto keeping_up = hub.subscribe().receiver;
  std::vector<std::string> seen_by_fast;
  for (int i = 0; i < 70; ++i) {
    hub.set_progress(i, 100);
    // Drained after every send, this receiver never falls behind, so the slow one's losses must
    // not affect it.
    for (auto& t : drain(keeping_up)) seen_by_fast.push_back(t);
  }
  EXPECT_EQ(seen_by_fast.size(), 70u);
  auto got = drain(slow);
  ASSERT_EQ(got.size(), 65u);
  EXPECT_EQ(got[0], "<lagged 6>");
  EXPECT_EQ(got[1], write_ws_message(ws::Progress{6, 100}));
  EXPECT_EQ(got.back(), write_ws_message(ws::Progress{69, 100}));

  // A resync moves past everything held and answers the current state.
  for (int i = 0; i < 70; ++i) hub.set_progress(100 + i, 200);
  // The receiver is given up by the move; from here on only the one in the answer may be read.
  auto g = hub.resync(std::move(slow));
  // 169 is the last position sent, 100 + 69, so the new snapshot stands for all the skipped
  // messages.
  EXPECT_NE(g.snapshot_text->find(R"("pos":169.0,"dur":200.0)"), std::string::npos);
  EXPECT_TRUE(drain(g.receiver).empty());
}

TEST(OverlayHub, LastMessageMatchesFinalStateWhenTwoThreadsWrite) {
  // The page (main thread) and the audio thread write at once; whatever interleaving happens,
  // the last text a client receives must describe the hub's final state.
  for (int round = 0; round < 200; ++round) {
    // Many short rounds with a new hub each, because a wrong interleaving depends on timing and
    // may not show in a single run.
    OverlayHub hub;
    auto rx = hub.subscribe().receiver;
    std::thread a([&] {
      for (int i = 0; i < 20; ++i) hub.set_volume(i, false);
    });
    std::thread b([&] {
      for (int i = 0; i < 20; ++i) hub.set_volume(100 + i, true);
    });
    a.join();
    b.join();
    const auto s = hub.snapshot();
    const auto texts = drain(rx);
    // 20 messages from each thread, fewer than the 64 the channel holds, so no lag marker can
    // appear among them.
    ASSERT_EQ(texts.size(), 40u);
    // This holds only if storing and sending are one step for other threads. Otherwise one thread
    // could store 19, the other store and send 119, and the late text for 19 would come last
    // although the state is 119.
    ASSERT_EQ(texts.back(), write_ws_message(ws::Volume{s.volume, s.muted})) << "round " << round;
  }
}

// No receiver is subscribed, so the callbacks have to run for the send itself and not for a
// delivery.
TEST(BroadcastChannel, WakersRunAfterEverySendAndCanBeRemoved) {
  BroadcastChannel channel;
  int woken = 0;
  auto id = channel.add_waker([&] { ++woken; });
  channel.send(std::make_shared<const std::string>("a"));
  channel.send(std::make_shared<const std::string>("b"));
  channel.remove_waker(id);
  channel.send(std::make_shared<const std::string>("c"));
  // Two and not three: the message sent after removal must not call the waker, whose captured
  // counter may by then be gone in real use.
  EXPECT_EQ(woken, 2);
}

}  // namespace
