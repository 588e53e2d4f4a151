#pragma once
#include <optional>
#include <string>

#include "audio/audio_command.h"
#include "bridge/app.h"

namespace vlq::audio {
// Starts the detached audio thread, which owns `receiver` from now on. Throws std::system_error
// when the thread cannot be created.
void start_audio_thread(App& app, CommandReceiver receiver, std::optional<std::string> output_device);
}  // namespace vlq::audio
