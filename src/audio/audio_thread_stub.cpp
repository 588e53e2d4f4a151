// Placeholder until the engine lands: drains the channel and plays nothing.
#include <chrono>
#include <thread>

#include "audio/audio_thread.h"

namespace vlq::audio {
void start_audio_thread(App&, CommandReceiver receiver, std::optional<std::string>) {
  std::thread([rx = std::move(receiver)]() mutable {
    AudioCommand command;
    for (;;) {
      rx.wait_for(std::chrono::milliseconds(16));
      RecvStatus status;
      while ((status = rx.try_recv(command)) == RecvStatus::Value) {
      }
      if (status == RecvStatus::Disconnected) return;
    }
  }).detach();
}
}  // namespace vlq::audio
