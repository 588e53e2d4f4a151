#pragma once
// The web-view application shell: the GTK application, its one window "main" with the page,
// single instance, deep links and the tray. This header is GTK-free; everything GTK and WebKit
// stays inside src/shell/.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app.h"
#include "bridge/command.h"
#include "bridge/plugin.h"

namespace vlq {
class Runtime;
}

namespace vlq::shell {

inline constexpr const char* kAppId = "com.velquist.library";
inline constexpr const char* kWindowTitle = "Velquist Vuzaroz";
// The page's darkest frame colour (--bg-deep of the style sheet), painted behind the page where
// the window cannot be transparent.
inline constexpr const char* kPageBaseColour = "#0c0c1e";
inline constexpr const char* kPageUrl = "vlqapp://localhost/index.html";
inline constexpr const char* kPageOrigin = "vlqapp://localhost";
inline constexpr WindowSize kWindowSize{1120, 720};
inline constexpr WindowSize kWindowMinSize{860, 580};

// A start-up failure that ends the process with exit code 101, printing what() alone.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ShellHooks {
  // The back end's command handler: every page command that is not the shell's own ("plugin:…").
  std::function<void(App& app, std::string_view name, const nlohmann::json& args, Reply reply)> invoke;
  // Registers the shared states of `app` (before any page command can run). Main thread.
  std::function<void(App& app)> register_states;
  // The setup step: once, on the main thread, after the window "main" exists and its page has
  // started loading. Throwing aborts start-up: "Failed to setup app: <what>" (FatalError: <what>
  // alone), exit code 101.
  std::function<void(App& app)> setup;
  // The page's document went away after the first one had loaded: a reload, a navigation, or
  // its web process ended. The new document starts with nothing of the old one's state. Main
  // thread.
  std::function<void(App& app)> page_gone;
  // A second launch handed over its arguments (program path first) and working folder, after the
  // deep-link service saw them. Main thread.
  std::function<void(App& app, const std::vector<std::string>& argv, const std::string& cwd)> second_instance;
  // The updater plug-in's command handler, given the name after "plugin:updater|"; answers
  // false for a name it does not handle. Main thread; the command settles through `reply`.
  // Unset: the updater commands answer that the updater is not built.
  std::function<bool(const PluginHost& host, std::string_view name, const nlohmann::json& args, Reply reply)> updater;
  // Plug-in page scripts composed into window.__VLQ__ before it is frozen (page_bridge_script).
  std::vector<std::string> page_plugins;
};

// Runs the application: a second launch hands its arguments to the running instance over the
// D-Bus session bus and returns its exit code (0); the first builds the window and runs the event
// loop until the window is closed or exit() is called. 101 on a start-up failure (no display,
// setup failed). Main thread.
int run_shell(int argc, char** argv, std::shared_ptr<Runtime> runtime, ShellHooks hooks);

struct TrayItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string title;  // shown by tray hosts as the icon's name (tooltip where supported)
  std::vector<TrayItem> items;
  // A menu item was chosen. Main thread.
  std::function<void(const std::string& id)> on_menu;
  // The item whose action a click on the icon without the menu runs (a middle click on most
  // hosts; the indicator protocol reports no plain left click). Empty: none.
  std::string activate_item;
};

// Installs the tray icon with the application icon. Main thread, once. Throws FatalError
// "App icon missing" without an icon, std::runtime_error when the tray cannot be made.
void install_tray(TraySpec spec);

}  // namespace vlq::shell
