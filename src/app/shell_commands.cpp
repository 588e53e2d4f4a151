#include "app/shell_commands.h"

namespace vlq::app {

json cmd_get_version(App&, const Args&) { return kVersion; }
json cmd_get_display_version(App&, const Args&) { return kVersion; }

json cmd_get_support_info(App&, const Args&) {
  json out = json::object();
  out["version"] = kVersion;
  out["build"] = kVersion;
  out["installLocation"] = "Custom installation folder (personal path redacted)";
  return out;
}

json cmd_set_compact_window(App& app, const Args& args) {
  const bool compact = args.boolean("compact");
  auto window = app.shell().window("main");
  if (!window) return nullptr;
  if (compact) {
    window->set_resizable(false);
    window->set_min_size(WindowSize{480, 64});
    window->set_max_size(WindowSize{480, 64});
    window->set_size(WindowSize{480, 64});
  } else {
    window->set_resizable(true);
    window->set_max_size(std::nullopt);
    window->set_min_size(WindowSize{860, 580});
    window->set_size(WindowSize{1120, 720});
  }
  return nullptr;
}

}  // namespace vlq::app
