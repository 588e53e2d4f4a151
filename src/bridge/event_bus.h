#pragma once
// The event bus between back end and page. Events carry a name and a JSON payload text.
// Back-end listeners run on the thread that emits, before emit returns; the page receives every
// event through the page sink, which the shell sets and which hands it to the GTK main thread,
// unless the page asked for an event at most once per interval (see set_page_interval).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vlq {

class EventBus {
 public:
  using Listener = std::function<void(const std::string& payload_json)>;
  using PageSink = std::function<void(const std::string& event, const std::string& payload_json)>;
  using Clock = std::chrono::steady_clock;

  // `now` exists for tests.
  explicit EventBus(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // Registers a back-end listener; returns its id. Any thread.
  std::uint64_t listen(std::string event, Listener listener);
  void unlisten(std::uint64_t id);

  // Runs the back-end listeners of `event` on this thread, then hands the event to the page.
  // Any thread. Listeners may listen/emit themselves (no lock is held while they run).
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit_text(std::string_view event, const std::string& payload_json);

  // Set once by the shell before the page loads. Called from any thread; must not block.
  void set_page_sink(PageSink sink);

  // Whether anyone takes `event`: a back-end listener, or the page as the shell reports it. Lets
  // an emitter skip work whose result no one would see. Any thread.
  bool listened(std::string_view event);
  // The shell reports the events the page listens to (cleared when a new document loads).
  void set_page_listening(std::string_view event, bool listening);
  // Also drops every interval the page asked for.
  void clear_page_listening();

  // The page gets `event` at most once per `interval` (zero: every one); back-end listeners still
  // get every one. The first of the event after this call goes to the page at once, and so does
  // one whose payload names another `track_id` than the last one the page got, so a new track's
  // first position is never held back. Any thread.
  void set_page_interval(std::string_view event, std::chrono::milliseconds interval);

 private:
  struct Entry {
    std::string event;
    std::shared_ptr<Listener> listener;
  };
  std::mutex mutex_;  // guards the members below
  std::map<std::uint64_t, Entry> listeners_;
  std::uint64_t next_id_ = 1;
  std::shared_ptr<PageSink> page_sink_;
  std::set<std::string, std::less<>> page_events_;
  struct Pacing {
    std::chrono::milliseconds interval{0};
    std::optional<Clock::time_point> last;  // when the page last got the event
    std::string track_id;                   // of the last one the page got
  };
  std::map<std::string, Pacing, std::less<>> page_pacing_;
  const std::function<Clock::time_point()> now_;
};

}  // namespace vlq
