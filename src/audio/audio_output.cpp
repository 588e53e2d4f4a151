/*
 * Opens the sound device and ties it to a mixer. The stream's callback pulls samples from the
 * mixer, while the mixer needs the rate the opened stream reports, so opening goes stream, mixer,
 * start. Closing runs the other way round.
 */
#include "audio/audio_output.h"

#include <algorithm>

#include "audio/engine_log.h"
#include "audio/output_backend.h"

namespace vlq::audio {
namespace {

// The one place a backend is chosen.
OutputBackend& backend() {
  // Built on the first call and then shared; the language makes this initialisation safe when
  // several threads arrive at once.
  static std::unique_ptr<OutputBackend> instance = make_sdl_backend();
  return *instance;
}

}  // namespace

Output::~Output() {
  stream_.reset();  // no render call runs after this
  mixer_.reset();
}

void Output::start() { stream_->start(); }
void Output::pause() { stream_->pause(); }

Expected<std::unique_ptr<Output>> open_output_device(const std::optional<std::string>& name) {
  std::optional<std::string> device;
  if (name) {
    const auto names = backend().list_devices();
    // A failed device listing also ends in the default device, with the same log line.
    if (names && std::find(names->begin(), names->end(), *name) != names->end()) {
      device = name;
    } else {
      engine_log::err("[VLQv1.0.4] Saved audio device '" + *name + "' not found; using default");
    }
  }
  auto output = std::make_unique<Output>();
  Output* self = output.get();  // outlives its stream: ~Output closes the stream first
  // The mixer is still null here; the callback looks it up through self on each call, so it must
  // not run before start().
  auto opened = backend().open(device, [self](float* out, int frames) { self->mixer_->render(out, frames); });
  if (!opened) return Error{opened.error()};
  output->stream_ = opened.take();
  output->mixer_ = std::make_unique<Mixer>(output->stream_->sample_rate());
  output->start();
  return output;
}

std::vector<std::string> list_output_devices() { return backend().list_devices().value_or(std::vector<std::string>{}); }
std::optional<std::string> default_output_device_name() { return backend().default_device_name(); }
std::string output_driver_name() { return backend().driver_name(); }

}  // namespace vlq::audio
