#pragma once
#include <functional>

#include "audio/audio_command.h"
#include "bridge/app.h"

namespace vlq::app {

// The setup step: starts every back-end subsystem in order. Main thread, once, after the
// window "main" exists. `install_tray` builds the tray (throws on failure, which aborts start-up).
void setup_app(App& app, audio::CommandReceiver receiver, const std::function<void()>& install_tray);

// The console bridge: prints "[JS:level] msg" for a readable js-console payload.
void on_js_console(const std::string& payload_json);

}  // namespace vlq::app
