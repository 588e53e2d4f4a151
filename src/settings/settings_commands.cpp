/*
 * Serves the settings commands from the loaded store, turning a missing store or a failed write
 * into a CommandError.
 */
#include "settings/settings_commands.h"

#include "settings/settings_store.h"

namespace vlq::settings {
namespace {

SettingsStore& store_of(App& app) {
  if (!app.settings) throw CommandError("settings are not loaded");
  return *app.settings;
}

}  // namespace

json cmd_get_settings(App& app, const Args&) { return json(settings_to_ordered_json(current_settings(store_of(app)))); }

json cmd_save_settings(App& app, const Args& args) {
  SettingsStore& store = store_of(app);
  // Absent members take their defaults, not the current values, so callers send the whole record.
  Settings record = args.record("settings", settings_from_json);
  if (auto error = persist_settings(store, std::move(record))) throw CommandError(*error);
  return nullptr;
}

json cmd_regenerate_control_token(App& app, const Args&) {
  auto result = new_control_token(store_of(app));
  // On failure the token is empty and the old one stays valid.
  if (result.error) throw CommandError(*result.error);
  return result.token;
}

}  // namespace vlq::settings
