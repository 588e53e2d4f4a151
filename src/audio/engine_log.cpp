/*
 * Writes each line to the log, then passes it to an optional observer that any thread may swap.
 */
#include "audio/engine_log.h"

#include <memory>
#include <mutex>

#include "core/log.h"

namespace vlq::audio::engine_log {
namespace {
std::mutex observer_mutex;
std::shared_ptr<Observer> observer;  // guarded by observer_mutex

void notify(Stream stream, std::string_view line) {
  std::shared_ptr<Observer> o;
  {
    // Only the pointer is copied under the lock, so the observer runs unlocked and may itself log
    // or be replaced.
    std::lock_guard lock(observer_mutex);
    o = observer;
  }
  if (o && *o) (*o)(stream, std::string(line));
}
}  // namespace

void out(std::string_view line) {
  log::out(line);
  notify(Stream::Out, line);
}

void err(std::string_view line) {
  log::err(line);
  notify(Stream::Err, line);
}

void set_observer(Observer o) {
  std::lock_guard lock(observer_mutex);
  observer = o ? std::make_shared<Observer>(std::move(o)) : nullptr;
}

}  // namespace vlq::audio::engine_log
