/*
 * Delivers named events to back-end listeners and to one page sink. emit() serializes the payload
 * and passes it to emit_text(), which picks the targets and applies the page's pacing under the
 * mutex, then calls them after releasing it. Page listening state only answers listened(); it does
 * not filter what the sink receives.
 */
#include "bridge/event_bus.h"

#include <vector>

namespace vlq {

std::uint64_t EventBus::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace(id, Entry{std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

// An emit that has already copied its targets still runs this listener once more, even after
// unlisten returns.
void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventBus::emit(std::string_view event, const nlohmann::json& payload) {
  // Invalid UTF-8 in a string is replaced; the default handler would throw out of emit.
  emit_text(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

std::string track_id_of(const std::string& payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object()) return {};
  const auto it = payload.find("track_id");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void EventBus::emit_text(std::string_view event, const std::string& payload_json) {
  std::vector<std::shared_ptr<Listener>> targets;
  std::shared_ptr<PageSink> sink;
  {
    std::lock_guard lock(mutex_);
    // Ids only grow and the map is ordered by id, so listeners run in the order they registered.
    for (const auto& [id, entry] : listeners_)
      if (entry.event == event) targets.push_back(entry.listener);
    sink = page_sink_;
    if (auto paced = page_pacing_.find(event); sink && paced != page_pacing_.end()) {
      Pacing& pacing = paced->second;
      const auto now = now_();
      std::string track_id = track_id_of(payload_json);
      // With an interval of 250 ms and a last delivery at 1000 ms, the same track is held back at
      // 1100 and passes at 1250; another track_id passes at once.
      if (!pacing.last || now - *pacing.last >= pacing.interval || track_id != pacing.track_id) {
        pacing.last = now;
        pacing.track_id = std::move(track_id);
      } else {
        // The event is dropped for the page, not queued, and `last` stays put so that held-back
        // events do not extend the wait.
        sink = nullptr;
      }
    }
  }
  // The copied shared pointers keep each listener alive here even if it unregisters itself while
  // running.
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
  page_pacing_.clear();
}

void EventBus::set_page_interval(std::string_view event, std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  if (interval <= std::chrono::milliseconds(0)) {
    if (auto it = page_pacing_.find(event); it != page_pacing_.end()) page_pacing_.erase(it);
    return;
  }
  // Setting the interval again also clears `last`, so the next event goes straight through.
  page_pacing_.insert_or_assign(std::string(event), Pacing{interval, std::nullopt, {}});
}

}  // namespace vlq
