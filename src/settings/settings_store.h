#pragma once
// Placeholder until the settings store lands: what start-up needs of the loaded settings.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json_util.h"

namespace vlq {

class SettingsStore {
 public:
  std::uint16_t port = 9007;
  bool server_enabled = true;
  std::optional<std::string> output_device;
  json current = json::object();
};

namespace settings {
// Reads settings.json (or the defaults). Never fails.
std::shared_ptr<SettingsStore> load_settings();
}  // namespace settings

}  // namespace vlq
