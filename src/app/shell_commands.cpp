#include "app/shell_commands.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vlq::app {
namespace {

// The standard install folders of this program on Linux, in the order they are tried: the
// per-user folder (named from $HOME, so the text holds no user name), then the system ones.
// The program's folder is <root>/vlq-library and its file vlq-library.
struct InstallRoot {
  const char* env;        // the variable naming the root's base, or nullptr for a fixed root
  const char* path;       // appended to the variable's value, or the fixed root itself
  const char* text;       // what the support record says
};
constexpr std::array<InstallRoot, 4> kInstallRoots{{
    {"HOME", ".local/lib", "~/.local/lib/vlq-library/vlq-library"},
    {nullptr, "/usr/local/lib", "/usr/local/lib/vlq-library/vlq-library"},
    {nullptr, "/usr/lib", "/usr/lib/vlq-library/vlq-library"},
    {nullptr, "/opt", "/opt/vlq-library/vlq-library"},
}};
constexpr const char* kProductFolder = "vlq-library";

std::string join(std::string base, const std::string& name) {
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base + name;
}

std::string executable_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return {};
  return exe.parent_path().string();
}

}  // namespace

std::string install_location_text(const std::string& exe_dir,
                                  const std::function<const char*(const char*)>& getenv) {
  if (exe_dir.empty()) return kRedactedLocation;
  for (const auto& root : kInstallRoots) {
    std::string base = root.path;
    if (root.env) {
      const char* value = getenv(root.env);
      if (!value || !*value) continue;
      base = join(value, root.path);
    }
    // Linux file names are case-sensitive: the folders must be equal byte for byte.
    if (join(base, kProductFolder) == exe_dir) return root.text;
  }
  return kRedactedLocation;
}

json cmd_get_version(App&, const Args&) { return kVersion; }
json cmd_get_display_version(App&, const Args&) { return kVersion; }

json cmd_get_support_info(App&, const Args&) {
  json out = json::object();
  out["version"] = kVersion;
  out["build"] = kVersion;
  out["installLocation"] = install_location_text(executable_dir(), [](const char* name) { return std::getenv(name); });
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
