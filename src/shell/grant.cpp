/*
 * Decides what the page may ask of the shell: which command names map to a ShellCommand, and which
 * URLs may go to an outside program. Both checks are allow-lists, so a name or scheme that is not
 * listed is refused.
 */
#include "shell/grant.h"

#include <array>
#include <cctype>
#include <utility>

namespace vlq::shell {

std::optional<ShellCommand> granted_shell_command(std::string_view name) {
  // The four updater names share one value, so the caller has to look at the name again to tell
  // them apart. A new command needs a row here as well as its enum value.
  static constexpr std::array<std::pair<std::string_view, ShellCommand>, 19> kGranted{{
      {"plugin:window|minimize", ShellCommand::WindowMinimize},
      {"plugin:window|maximize", ShellCommand::WindowMaximize},
      {"plugin:window|unmaximize", ShellCommand::WindowUnmaximize},
      {"plugin:window|internal_toggle_maximize", ShellCommand::WindowToggleMaximize},
      {"plugin:window|is_maximized", ShellCommand::WindowIsMaximized},
      {"plugin:window|close", ShellCommand::WindowClose},
      {"plugin:window|destroy", ShellCommand::WindowDestroy},
      {"plugin:window|start_dragging", ShellCommand::WindowStartDragging},
      {"plugin:event|listen", ShellCommand::EventListen},
      {"plugin:event|unlisten", ShellCommand::EventUnlisten},
      {"plugin:event|emit", ShellCommand::EventEmit},
      {"plugin:event|pace", ShellCommand::EventPace},
      {"plugin:shell|open", ShellCommand::ShellOpen},
      {"plugin:deep-link|get_current", ShellCommand::DeepLinkGetCurrent},
      {"plugin:updater|check", ShellCommand::UpdaterCommand},
      {"plugin:updater|download", ShellCommand::UpdaterCommand},
      {"plugin:updater|install", ShellCommand::UpdaterCommand},
      {"plugin:updater|download_and_install", ShellCommand::UpdaterCommand},
      {"plugin:resources|close", ShellCommand::ResourcesClose},
  }};
  // The match is exact and case-sensitive; no prefix or wildcard grants a command.
  for (const auto& [granted, command] : kGranted)
    if (granted == name) return command;
  return std::nullopt;
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed";
}

bool openable_url(std::string_view url) {
  const auto colon = url.find(':');
  // A colon at position 0 means an empty scheme.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // The whole URL is scanned, not just the scheme, so a blank or control character anywhere
  // refuses it.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return false;
  const auto rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https")
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

}  // namespace vlq::shell
