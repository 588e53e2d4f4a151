#pragma once
// A page channel: a command's stream of messages to a callback that the page registered. The
// page passes the channel as its reference text ("__CHANNEL__:<id>"); the back end sends each
// message as {index, message} and finally {index, end: true}, numbered from 0, through the one
// page-event dispatcher. The page puts deliveries back in index order. Any thread.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vlq {

class EventBus;

// The page-event name that carries channel deliveries: payload {id, index, message|end}.
inline constexpr const char* kChannelEvent = "vlq://channel";
inline constexpr std::string_view kChannelReferencePrefix = "__CHANNEL__:";

// The callback id of a channel reference text, or nullopt when the text is not one.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

class PageChannel {
 public:
  PageChannel(EventBus& events, std::uint32_t id) : events_(events), id_(id) {}
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  std::uint32_t id() const { return id_; }
  // Sends one message (the next index). A delivery that cannot be made is dropped.
  void send(const nlohmann::json& message);
  // Marks the end: the page unregisters its callback once every message has been handed over.
  // Once only; later sends and ends are ignored.
  void end();

 private:
  EventBus& events_;
  const std::uint32_t id_;
  std::atomic<std::uint64_t> next_index_{0};
  std::atomic<bool> ended_{false};
};

}  // namespace vlq
