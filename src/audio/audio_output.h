#pragma once
// What the engine calls to reach the sound hardware: list devices, name the default one, and open
// one output (a device stream with its mixer). Backends are picked here and nowhere else.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/expected.h"
#include "audio/mixer.h"

namespace vlq::audio {

class BackendStream;

// One open output: the device stream and the mixer whose sinks it plays. Closing (destroying) it
// stops the device first, then drops the mixer with everything still queued. Audio thread.
class Output {
 public:
  Output() = default;
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  Mixer& mixer() { return *mixer_; }
  void start();
  void pause();

 private:
  friend Expected<std::unique_ptr<Output>> open_output_device(const std::optional<std::string>& name);
  // Set before the stream starts and never replaced, so the render calls may read it unguarded.
  std::unique_ptr<Mixer> mixer_;
  std::unique_ptr<BackendStream> stream_;
};

// Opens the device with exactly this name (compared byte for byte); a name the host does not list
// falls back to the default device with the line "[VLQv1.0.4] Saved audio device '<name>' not
// found; using default". A device that is listed but fails to open is an error, not a fallback.
// Audio thread. The output is started.
Expected<std::unique_ptr<Output>> open_output_device(const std::optional<std::string>& name);

// Names of the output devices in the host's order; empty when the host cannot list them. Any thread.
std::vector<std::string> list_output_devices();
// The default output device's name, or none. Any thread.
std::optional<std::string> default_output_device_name();
// The driver in use ("pulseaudio", "pipewire", "alsa", "disk", ...). Any thread.
std::string output_driver_name();

}  // namespace vlq::audio
