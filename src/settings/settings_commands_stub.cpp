// Placeholder until the settings store lands.
#include "settings/settings_commands.h"

namespace vlq::settings {
json cmd_get_settings(App&, const Args& a) { throw CommandError(not_built_text(a.command(), "settings store")); }
json cmd_save_settings(App&, const Args& a) { throw CommandError(not_built_text(a.command(), "settings store")); }
json cmd_regenerate_control_token(App&, const Args& a) {
  throw CommandError(not_built_text(a.command(), "settings store"));
}
}  // namespace vlq::settings
