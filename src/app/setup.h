#pragma once
#include <functional>
#include <optional>
#include <string>

#include "audio/audio_command.h"
#include "bridge/app.h"

namespace vlq::app {

// The setup step: starts every back-end subsystem in order. Main thread, once, after the
// window "main" exists. `install_tray` builds the tray (throws on failure, which aborts start-up).
void setup_app(App& app, audio::CommandReceiver receiver, const std::function<void()>& install_tray);

// The page's document went away (a reload, a navigation, its web process ended): nothing of the
// old page's playback may go on without it. Stops the engine (which drops its preload and tells
// the media controls), empties the overlays' now-playing state and the control API's lists.
// Main thread.
void on_page_gone(App& app);

// The console bridge: prints "[JS:level] msg" on standard output for a readable js-console
// payload ({"level": text, "msg": text} or [level, msg]); drops anything else silently.
void on_js_console(const std::string& payload_json);

// The line on_js_console prints, or nullopt for an unreadable payload. Control characters of the
// level and message are escaped (\n, \r, \t, \xNN, \u0085), so a page message stays on one
// line and cannot forge other log lines or drive the terminal.
std::optional<std::string> js_console_line(const std::string& payload_json);

}  // namespace vlq::app
