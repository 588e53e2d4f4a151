// The audio thread: owns every piece of playback state. It takes the command channel's messages in
// batches every 16 ms (4 times a second while nothing moves; a command or a finished worker
// wakes it at once), drives the sinks of the output, opens streams without ever waiting for a
// server (an open in progress is advanced once per cycle), and reports to the page with events.
#include "audio/audio_thread.h"

#include <pthread.h>

#include <optional>
#include <system_error>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <type_traits>

#include "audio/audio_output.h"
#include "audio/chain.h"
#include "audio/engine.h"
#include "audio/engine_log.h"

namespace vlq::audio {

namespace {
std::optional<std::filesystem::path> local_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / "com.velquist.library";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "com.velquist.library";
  return std::nullopt;
}
}  // namespace

EngineOptions default_engine_options() {
  EngineOptions o;
  if (auto folder = local_data_folder()) o.seek_log_path = *folder / "seek-diagnostics.log";
  return o;
}

void coalesce_audio_commands(std::vector<AudioCommand>& batch) {
  constexpr std::size_t kinds[] = {variant_index<Play>(), variant_index<Seek>(), variant_index<PreloadNext>()};
  constexpr const char* names[] = {" Play(s)", " Seek(s)", " PreloadNext(s)"};
  std::size_t count[3] = {0, 0, 0};
  std::size_t last[3] = {0, 0, 0};
  for (std::size_t i = 0; i < batch.size(); ++i)
    for (int k = 0; k < 3; ++k)
      if (batch[i].index() == kinds[k]) {
        ++count[k];
        last[k] = i;
      }
  bool thinned = false;
  for (int k = 0; k < 3; ++k)
    if (count[k] > 1) {
      engine_log::out("[VLQv1.0.5] Coalesced " + std::to_string(count[k] - 1) + names[k]);
      thinned = true;
    }
  if (!thinned) return;
  std::vector<AudioCommand> kept;
  kept.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    bool drop = false;
    for (int k = 0; k < 3; ++k)
      if (batch[i].index() == kinds[k] && i != last[k]) drop = true;
    if (!drop) kept.push_back(std::move(batch[i]));
  }
  batch.swap(kept);
}

void audio_thread_loop(App& app, CommandReceiver receiver, std::optional<std::string> output_device,
                       EngineOptions options) {
  init_http();
  auto output = open_output_device(output_device);
  if (!output) {
    engine_log::err("[VLQv1.0.4] Audio output error: " + output.error());
    return;  // the receiver goes with this frame: every later command fails as a closed channel
  }
  // The engine starts its seek worker's thread; a system that refuses it ends this thread, as
  // a refused download thread does later.
  std::optional<Engine> started;
  try {
    started.emplace(app, output.take(), std::move(options));
  } catch (const std::system_error& e) {
    engine_log::err(std::string("[VLQv1.0.5] failed to spawn thread: ") + e.code().message());
    return;
  }
  Engine& engine = *started;
  // A finished seek or download ends the cycle's pause like a command does.
  engine.set_waker(receiver.waker());
  std::vector<AudioCommand> batch;
  for (;;) {
    batch.clear();
    AudioCommand message;
    RecvStatus status;
    while ((status = receiver.try_recv(message)) == RecvStatus::Value) batch.push_back(std::move(message));
    if (status == RecvStatus::Disconnected) return;  // the engine releases sinks, worker and output
    if (batch.size() >= 2) coalesce_audio_commands(batch);
    for (auto& m : batch) engine.handle(std::move(m));
    engine.tick();
    if (engine.failed()) return;
    // The cycle's pause ends early when a command arrives or a seek or download finishes, so
    // neither waits for the next cycle. With nothing moving the pause is longer: the thread
    // wakes 4 times a second instead of 62.
    receiver.wait_for(std::chrono::milliseconds(engine.busy() ? 16 : 250));
  }
}

void start_audio_thread(App& app, CommandReceiver receiver, std::optional<std::string> output_device,
                        EngineOptions options) {
  std::thread([&app, rx = std::move(receiver), device = std::move(output_device),
               options = std::move(options)]() mutable {
    pthread_setname_np(pthread_self(), "vlq-audio");  // as process monitors and profilers show it
    audio_thread_loop(app, std::move(rx), std::move(device), std::move(options));
  }).detach();
}

void start_audio_thread(App& app, CommandReceiver receiver, std::optional<std::string> output_device) {
  start_audio_thread(app, std::move(receiver), std::move(output_device), default_engine_options());
}

}  // namespace vlq::audio
