/*
 * Parses channel references and sends a channel's numbered messages through the event bus. send()
 * and end() share one index counter, so after messages 0, 1 and 2 the end carries index 3.
 */
#include "bridge/page_channel.h"

#include <charconv>

#include "bridge/event_bus.h"

namespace vlq {

std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
  if (!text.starts_with(kChannelReferencePrefix)) return std::nullopt;
  const auto digits = text.substr(kChannelReferencePrefix.size());
  // The largest 32-bit id, 4294967295, has ten digits; from_chars reports larger ten-digit values
  // as out of range.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Requiring the whole text to be consumed rejects "12x".
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

void PageChannel::send(const nlohmann::json& message) {
  if (ended_) return;
  nlohmann::json delivery = nlohmann::json::object();
  delivery["id"] = id_;
  delivery["index"] = next_index_++;
  delivery["message"] = message;
  events_.emit(kChannelEvent, delivery);
}

void PageChannel::end() {
  // The exchange lets just one of several concurrent callers send the end.
  if (ended_.exchange(true)) return;
  nlohmann::json delivery = nlohmann::json::object();
  delivery["id"] = id_;
  delivery["index"] = next_index_.load();
  delivery["end"] = true;
  events_.emit(kChannelEvent, delivery);
}

}  // namespace vlq
