#pragma once
// What an audio output backend implements. The engine never calls a backend directly: it goes
// through audio_output.h, which picks the backend in one place.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/expected.h"

namespace vlq::audio {

// Fills `frames` interleaved stereo float frames. Called on the backend's own real-time thread,
// never twice at once; it must not block.
using RenderFn = std::function<void(float* out, int frames)>;

class BackendStream {
 public:
  // Closes the device. Returns after the last render call has finished. Audio thread.
  virtual ~BackendStream() = default;
  // The sample rate the device really runs at (stereo float32 always). Any thread.
  virtual int sample_rate() const = 0;
  // Starts (or resumes) render calls. Audio thread.
  virtual void start() = 0;
  // Stops render calls until start(); the device plays silence. Audio thread.
  virtual void pause() = 0;
};

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  // The name of the host's driver, for log lines ("pulseaudio", "disk"). Any thread.
  virtual std::string driver_name() = 0;
  // Output device names in the host's order; nullopt when the host cannot list them. Called on
  // the command handler's thread and on the audio thread; the backend serialises its own calls.
  virtual std::optional<std::vector<std::string>> list_devices() = 0;
  // The default output device's name; nullopt when there is none or it has no readable name.
  // Any thread, as list_devices.
  virtual std::optional<std::string> default_device_name() = 0;
  // Opens a paused stream on the device with exactly this name (nullopt: the default device),
  // float32 stereo with render calls of at most 1024 frames. Audio thread.
  virtual Expected<std::unique_ptr<BackendStream>> open(const std::optional<std::string>& name, RenderFn render) = 0;
};

// The SDL2 backend (the only one shipped; SDL's own drivers cover PulseAudio, PipeWire, ALSA,
// and the disk and dummy drivers for headless runs).
std::unique_ptr<OutputBackend> make_sdl_backend();

}  // namespace vlq::audio
