#include "bridge/event_bus.h"

#include <vector>

namespace vlq {

std::uint64_t EventBus::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace(id, Entry{std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventBus::emit(std::string_view event, const nlohmann::json& payload) {
  emit_text(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void EventBus::emit_text(std::string_view event, const std::string& payload_json) {
  std::vector<std::shared_ptr<Listener>> targets;
  std::shared_ptr<PageSink> sink;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.event == event) targets.push_back(entry.listener);
    sink = page_sink_;
  }
  for (const auto& listener : targets) (*listener)(payload_json);
  if (sink) (*sink)(std::string(event), payload_json);
}

void EventBus::set_page_sink(PageSink sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::make_shared<PageSink>(std::move(sink));
}

bool EventBus::listened(std::string_view event) {
  std::lock_guard lock(mutex_);
  if (page_events_.find(event) != page_events_.end()) return true;
  for (const auto& [id, entry] : listeners_)
    if (entry.event == event) return true;
  return false;
}

void EventBus::set_page_listening(std::string_view event, bool listening) {
  std::lock_guard lock(mutex_);
  if (listening) {
    page_events_.emplace(event);
  } else if (auto it = page_events_.find(event); it != page_events_.end()) {
    page_events_.erase(it);
  }
}

void EventBus::clear_page_listening() {
  std::lock_guard lock(mutex_);
  page_events_.clear();
}

}  // namespace vlq
