/*
 * Turns second launches and tray choices into calls on the shell; the window is looked up each
 * time, and without one raising it does nothing.
 */
#include "app/instance.h"

namespace vlq::app {

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  if (auto window = app.shell().window("main")) {
    window->unminimize();
    window->show();
    window->focus();
  }
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == kTrayShow) {
    if (auto window = app.shell().window("main")) {
      window->show();
      window->focus();
    }
  } else if (id == kTrayQuit) {
    app.shell().quit();
  }
}

}  // namespace vlq::app
