#pragma once
// The application handle: what every back-end subsystem may use of the shell, and the shared
// states registered at start-up. The core never includes GTK, WebKit or D-Bus headers: the
// shell implements the Shell and Window interfaces below (src/shell/), tests fake them.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/event_bus.h"

namespace vlq {

class Runtime;
struct AudioHandle;
struct AuthLoopback;
class OverlayHub;
class SettingsStore;
class ControlQueryStore;

struct WindowSize {
  int width = 0;
  int height = 0;
};

// One top-level window. Main thread only. Every call may fail silently (the window is gone).
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual void set_resizable(bool resizable) = 0;
  virtual void set_min_size(std::optional<WindowSize> size) = 0;  // nullopt: no minimum
  virtual void set_max_size(std::optional<WindowSize> size) = 0;  // nullopt: no maximum
  virtual void set_size(WindowSize size) = 0;
};

// Platform services of the web-view shell.
class Shell {
 public:
  virtual ~Shell() = default;
  // The window with this label ("main"), or null. Main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Queues `task` on the GTK main thread. Any thread; never blocks.
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  // Ends the event loop and the process with `code`. Main thread.
  virtual void exit(int code) = 0;
  // Ends the program as closing the window does: the page is told (its close request) and given a
  // short, bounded while to finish, then the process ends with code 0 whatever the page did.
  // Main thread.
  virtual void quit() = 0;
};

class App {
 public:
  App(std::shared_ptr<Shell> shell, std::shared_ptr<Runtime> runtime)
      : shell_(std::move(shell)), runtime_(std::move(runtime)) {}

  EventBus& events() { return events_; }
  Shell& shell() { return *shell_; }
  Runtime& runtime() { return *runtime_; }
  std::shared_ptr<Runtime> runtime_ptr() { return runtime_; }

  // Shared states. Registered by run() and setup_app before the page can call a command;
  // never replaced afterwards. Each carries its own lock.
  std::shared_ptr<AudioHandle> audio;
  std::shared_ptr<AuthLoopback> auth_loopback;
  std::shared_ptr<OverlayHub> hub;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<ControlQueryStore> control_query;

 private:
  EventBus events_;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace vlq
