#pragma once
// What the running program does for a second launch and for the tray. GTK-free: the window is
// reached through the Shell interface.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app.h"

namespace vlq::app {

inline constexpr const char* kTrayShow = "show";
inline constexpr const char* kTrayQuit = "quit";

// A second launch: the deep-link service has already seen `argv`; raise the window "main"
// (un-minimise, show, focus). The working folder is not used. Main thread.
void on_second_instance(App& app, const std::vector<std::string>& argv, const std::string& cwd);

// A tray menu item: "show" shows and focuses the window (no un-minimise); "quit" ends the program
// as closing the window does (Shell::quit). Other ids do nothing. Main thread.
void on_tray_menu_event(App& app, std::string_view id);

}  // namespace vlq::app
