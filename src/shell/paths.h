#pragma once
// Per-user folders of the application (XDG). GTK-free.
#include <string>

namespace vlq::shell {

// $XDG_DATA_HOME/com.velquist.library (~/.local/share/...), created with mode 0700 when missing
// and narrowed to 0700 when it exists. Empty when it cannot be made.
std::string app_data_dir();
// $XDG_CACHE_HOME/com.velquist.library, same rules.
std::string app_cache_dir();
// $XDG_RUNTIME_DIR/com.velquist.library (falls back to the cache folder), same rules.
std::string app_runtime_dir();

// Creates `path` (and its parents) and makes it 0700. False on failure.
bool make_private_dir(const std::string& path);

}  // namespace vlq::shell
