#pragma once
// The shell's own small commands and the console bridge.
#include <functional>
#include <optional>
#include <string>

#include "bridge/command_table.h"

namespace vlq::app {

inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* kRedactedLocation = "Custom installation folder (personal path redacted)";

json cmd_get_version(App& app, const Args& args);
json cmd_get_display_version(App& app, const Args& args);
json cmd_get_support_info(App& app, const Args& args);
json cmd_set_compact_window(App& app, const Args& args);

// The install-location text of the support record for a program in `exe_dir` (empty when the
// executable's path is unknown). Only the standard install folders are named, through a form
// that holds no personal path; every other folder gives the redacted text. `getenv` reads the
// environment (nullptr when unset).
std::string install_location_text(const std::string& exe_dir,
                                  const std::function<const char*(const char*)>& getenv);

}  // namespace vlq::app
