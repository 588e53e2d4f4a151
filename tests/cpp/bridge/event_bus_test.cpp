#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bridge/event_bus.h"

TEST(EventBus, ListenersRunOnTheEmittingThreadThenThePageSinkHearsIt) {
  vlq::EventBus bus;
  std::vector<std::string> seen;
  std::thread::id listener_thread;
  bus.listen("audio-playing", [&](const std::string& payload) {
    listener_thread = std::this_thread::get_id();
    seen.push_back("listener:" + payload);
  });
  bus.listen("other", [&](const std::string&) { seen.push_back("wrong"); });
  bus.set_page_sink([&](const std::string& event, const std::string& payload) {
    seen.push_back("page:" + event + ":" + payload);
  });
  std::thread emitter([&] { bus.emit("audio-playing", nullptr); });
  const auto emitter_id = emitter.get_id();
  emitter.join();
  EXPECT_EQ(listener_thread, emitter_id);
  EXPECT_EQ(seen, (std::vector<std::string>{"listener:null", "page:audio-playing:null"}));
}

TEST(EventBus, UnlistenedListenerIsNotCalled) {
  vlq::EventBus bus;
  int calls = 0;
  const auto id = bus.listen("x", [&](const std::string&) { ++calls; });
  bus.emit("x", 1);
  bus.unlisten(id);
  bus.emit("x", 2);
  EXPECT_EQ(calls, 1);
}

// The page may ask for an event at most once per interval; back-end listeners (the overlays shown
// while the window is minimised) still get every one, and other events are untouched.
TEST(EventBus, PacedEventsReachThePageOncePerIntervalAndEveryListener) {
  using namespace std::chrono_literals;
  auto now = vlq::EventBus::Clock::time_point{} + 1h;
  vlq::EventBus bus([&] { return now; });
  int heard = 0;
  bus.listen("audio-progress", [&](const std::string&) { ++heard; });
  std::vector<std::string> page;
  bus.set_page_sink([&](const std::string& event, const std::string& payload) { page.push_back(event + " " + payload); });
  const auto progress = [&](const char* track, int pos) {
    bus.emit("audio-progress", {{"track_id", track}, {"pos", pos}});
  };

  bus.set_page_interval("audio-progress", 1000ms);
  for (int tenth = 0; tenth < 25; ++tenth) {  // 2.5 s of progress ten times a second
    progress("a", tenth);
    if (tenth == 12) bus.emit("audio-playing", nullptr);
    now += 100ms;
  }
  progress("b", 0);  // another track goes at once
  progress("b", 1);
  EXPECT_EQ(heard, 27);
  EXPECT_EQ(page, (std::vector<std::string>{
                      R"(audio-progress {"pos":0,"track_id":"a"})", R"(audio-progress {"pos":10,"track_id":"a"})",
                      "audio-playing null", R"(audio-progress {"pos":20,"track_id":"a"})",
                      R"(audio-progress {"pos":0,"track_id":"b"})"}));

  // Asking again (or for every event) hands over the next one at once.
  page.clear();
  bus.set_page_interval("audio-progress", 0ms);
  progress("b", 2);
  progress("b", 3);
  bus.set_page_interval("audio-progress", 5000ms);
  progress("b", 4);
  progress("b", 5);
  EXPECT_EQ(page.size(), 3u);
  EXPECT_EQ(page.back(), R"(audio-progress {"pos":4,"track_id":"b"})");

  // A new document starts with every event.
  page.clear();
  bus.clear_page_listening();
  progress("b", 6);
  progress("b", 7);
  EXPECT_EQ(page.size(), 2u);
}
