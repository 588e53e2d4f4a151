/*
 * Makes a new shared SettingsStore on each call to load_settings.
 */
#include "settings/settings_store.h"

namespace vlq::settings {
std::shared_ptr<SettingsStore> load_settings() { return std::make_shared<SettingsStore>(); }
}  // namespace vlq::settings
