#pragma once
// The shell's own commands that the page may call ("plugin:<group>|<name>"). Everything else the
// shell could offer (new windows, resizing or moving the window, changing its title, running
// programs) is refused. GTK-free.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlq::shell {

enum class ShellCommand {
  WindowMinimize,
  WindowMaximize,
  WindowUnmaximize,
  WindowToggleMaximize,  // plugin:window|internal_toggle_maximize (drag regions, title bar)
  WindowIsMaximized,
  WindowClose,           // asks to close: the page's close-request handler may veto
  WindowDestroy,         // closes without asking
  WindowStartDragging,
  EventListen,
  EventUnlisten,
  EventEmit,
  EventPace,  // plugin:event|pace {event, interval}: the page gets the event at most once per interval ms
  ShellOpen,
  DeepLinkGetCurrent,
  UpdaterCommand,  // check, download, install, download_and_install: the updater plug-in
  ResourcesClose,  // plugin:resources|close {rid}: drops a resource of the window's table
};

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

// The longest interval the page may ask an event to be held to (plugin:event|pace), in ms.
inline constexpr std::uint64_t kMaxPageIntervalMs = 5000;

// The granted command for a "plugin:…" name, or nullopt when the page may not call it.
std::optional<ShellCommand> granted_shell_command(std::string_view name);

// The rejection text of a shell command that is not granted.
std::string not_allowed_text(std::string_view name);

// True when `url` may be opened in the system browser or mail/phone handler: an absolute
// http, https, mailto or tel URL.
bool openable_url(std::string_view url);

}  // namespace vlq::shell
