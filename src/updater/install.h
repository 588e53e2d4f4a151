#pragma once
// The installer hand-off: the verified package becomes an installer in a fresh update folder,
// which is started detached; then the clean-up before exit runs and the process ends with 0.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "updater/check.h"
#include "updater/errors.h"

namespace vlq::updater {

enum class PackageFormat { Zip, Executable };

// Zip (50 4B 03 04, 50 4B 05 06, 50 4B 07 08, or 50 4B 30 30 50 4B 03 04) or Executable (ELF or
// "#!"); BadPackageFormat for anything else, Windows formats included.
Result<PackageFormat> classify_package(std::string_view bytes);

// The installer's argv: its path; the mode's flags ("/P" "/R" passive, "/S" "/R" quiet, none for
// basicUi); "/UPDATE"; "/ARGS"; the program's own arguments without its path; the configured
// installer arguments.
std::vector<std::string> installer_argv(const Update& update, const std::string& installer_path);

// Prepares and starts the installer. Returns only with an error: on success the clean-up before
// exit has run and the process has ended with exit code 0. Every failure after the update folder
// was made (a refused archive, a file that cannot be written, a refused start) removes the folder
// with all it holds; a refused start runs no clean-up and fails with "Could not start the update
// installer (errno N: <text>)."
UpdaterError install_update(const Update& update, const std::string& bytes);

// Whether `name` is an update folder's name for the program `app_name`:
// "<app_name>-<version>-updater-XXXXXX", the version a semantic version, X a letter or digit.
bool is_update_folder_name(std::string_view name, std::string_view app_name);

// Removes the update folders of earlier attempts from the temporary folder: every folder of our
// own name pattern, owned by this user, unchanged for at least `min_age` and used by no running
// process (none runs a file inside it or names one on its command line), so an installer that
// still runs keeps its files. Answers the paths removed. Blocking; run it off the main thread.
std::vector<std::string> remove_stale_update_folders(std::string_view app_name,
                                                     std::chrono::seconds min_age = std::chrono::hours(1));

}  // namespace vlq::updater
