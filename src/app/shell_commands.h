#pragma once
// The shell's own small commands and the console bridge.
#include <string>

#include "bridge/command_table.h"

namespace vlq::app {

inline constexpr const char* kVersion = "1.1.0";

json cmd_get_version(App& app, const Args& args);
json cmd_get_display_version(App& app, const Args& args);
json cmd_get_support_info(App& app, const Args& args);
json cmd_set_compact_window(App& app, const Args& args);

}  // namespace vlq::app
