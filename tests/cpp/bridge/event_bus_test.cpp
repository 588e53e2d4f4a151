#include <gtest/gtest.h>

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
