/*
 * Command handlers that read, replace or renew parts of the App's settings.
 */
#pragma once
#include "bridge/command_table.h"

namespace vlq::settings {
json cmd_get_settings(App& app, const Args& args);
json cmd_save_settings(App& app, const Args& args);
json cmd_regenerate_control_token(App& app, const Args& args);
}  // namespace vlq::settings
