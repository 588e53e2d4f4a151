/*
 * Checks how media payloads are read and how registration reports that it cannot start. Two table
 * tests hand JSON text to the readers, which give back either a complete result or nothing, so a
 * bad payload never yields a half-filled one. The other two call smtc_register on a fresh
 * application that lacks either the main window or the bus, and look at the error text it returns.
 * No bus or client program is needed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/app.h"
#include "fake_shell.h"
#include "mpris/media_controls.h"
#include "mpris/media_payloads.h"

namespace {

using vlq::mpris::PlaybackStatus;
using vlq::mpris::read_play_state;
using vlq::mpris::read_track_payload;

// Title and artist are required, while an absent genre or duration becomes an empty text or 0.
// Present but of the wrong type, even an optional member makes the whole payload unreadable, and
// so does a repeated name, also one that would be skipped.
TEST(TrackPayload, ReadsTheFourMembersAndRefusesMalformedPayloads) {
  // The defaults are what an accepted payload without optional members gives, so a row needs to
  // spell out only what differs, and refused rows can stop after the flag.
  struct Case {
    const char* name;
    const char* payload;
    bool accepted;
    const char* title = "";
    const char* artist = "";
    const char* genre = "";
    double duration_s = 0;
  };
  const Case cases[] = {
      {"all members", R"({"title":"T","artist":"A","genre":"House","duration":201.5})", true, "T", "A", "House",
       201.5},
      {"integer duration", R"({"title":"T","artist":"A","genre":"G","duration":3})", true, "T", "A", "G", 3},
      {"genre and duration absent", R"({"title":"T","artist":"A"})", true, "T", "A", "", 0},
      {"other members skipped", R"({"title":"T","artist":"A","cover":{"x":[1]},"id":7})", true, "T", "A"},
      {"empty texts clear", R"({"title":"","artist":"","genre":"","duration":0})", true},
      {"escapes decoded", R"({"title":"<b>\"q\"</b>","artist":"\u00c4 & B"})", true, "<b>\"q\"</b>",
       "\xC3\x84 & B"},
      {"title missing", R"({"artist":"A"})", false},
      {"artist missing", R"({"title":"T"})", false},
      {"title not text", R"({"title":1,"artist":"A"})", false},
      {"artist null", R"({"title":"T","artist":null})", false},
      {"genre not text", R"({"title":"T","artist":"A","genre":5})", false},
      {"duration not number", R"({"title":"T","artist":"A","duration":"3"})", false},
      {"duplicate member", R"({"title":"T","artist":"A","title":"U"})", false},
      {"duplicate skipped member", R"({"title":"T","artist":"A","x":1,"x":2})", false},
      {"array", R"([{"title":"T","artist":"A"}])", false},
      {"json text string", R"("{\"title\":\"T\",\"artist\":\"A\"}")", false},
      {"null", "null", false},
      {"not json", "title=T", false},
      {"invalid utf-8", "{\"title\":\"\xFF\",\"artist\":\"A\"}", false},
      {"trailing garbage", R"({"title":"T","artist":"A"} x)", false},
  };
  for (const auto& c : cases) {
    const auto track = read_track_payload(c.payload);
    // This must be a fatal check: going on with a missing track would dereference an empty
    // optional further down.
    ASSERT_EQ(track.has_value(), c.accepted) << c.name;
    if (!track) continue;
    EXPECT_EQ(track->title, c.title) << c.name;
    EXPECT_EQ(track->artist, c.artist) << c.name;
    EXPECT_EQ(track->genre, c.genre) << c.name;
    // Exact comparison works for these values because 201.5 and the small whole numbers have exact
    // binary forms.
    EXPECT_EQ(track->duration_s, c.duration_s) << c.name;
  }
}

// Matching is by exact, case-sensitive text. An extra member is tolerated, but an unknown state
// gives nothing instead of a default, so the caller can keep the status it has.
TEST(PlayState, OnlyTheThreeExactStatesAreRead) {
  struct Case {
    const char* payload;
    std::optional<PlaybackStatus> status;
  };
  const Case cases[] = {
      {R"({"state":"playing"})", PlaybackStatus::playing},
      {R"({"state":"paused"})", PlaybackStatus::paused},
      {R"({"state":"stopped","extra":true})", PlaybackStatus::stopped},
      {R"({"state":"Playing"})", std::nullopt},
      {R"({"state":""})", std::nullopt},
      {R"({"state":"closed"})", std::nullopt},
      {R"({"state":true})", std::nullopt},
      {R"({"playing":true})", std::nullopt},
      {R"({"state":"paused","state":"playing"})", std::nullopt},
      {R"("playing")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_play_state(c.payload), c.status) << c.payload;
}

TEST(MediaControlsStart, WithoutTheMainWindowNothingIsRegistered) {
  auto shell = std::make_shared<vlq::test::FakeShell>();
  // Cleared before registration, which asks the shell for "main" and gets null.
  shell->main_window = nullptr;
  vlq::App app(shell, nullptr);
  // The full text is compared, so on a machine without a session bus this passes only if the
  // window is looked up before the bus is opened.
  EXPECT_EQ(vlq::mpris::smtc_register(app), "main window not found");
}

TEST(MediaControlsStart, WithoutASessionBusTheErrorNamesTheBusAndEventsAreHarmless) {
  // Each discovered test runs in its own process, before any other thread exists.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vlq-no-bus", 1);
  vlq::App app(std::make_shared<vlq::test::FakeShell>(), nullptr);
  const auto error = vlq::mpris::smtc_register(app);
  // Fatal, because the next line dereferences the error.
  ASSERT_TRUE(error.has_value());
  // Only the prefix is fixed; the reason behind it is left open and appears in the output if the
  // check fails.
  EXPECT_EQ(error->rfind("session bus: ", 0), 0u) << *error;
  // The program runs on: the events the controls would have heard go nowhere.
  app.events().emit("smtc-track-update", {{"title", "T"}, {"artist", "A"}, {"genre", ""}, {"duration", 0}});
  // There is nothing to compare after these events: the test passes if emitting them neither
  // crashes nor throws.
  app.events().emit("smtc-play-state", {{"state", "playing"}});
  app.events().emit("audio-playing", nullptr);
}

}  // namespace
