/*
 * Starts the installer from a downloaded package and later clears the temporary folders such runs
 * leave behind. install_update classifies the bytes, unpacks or writes the installer into a new
 * folder, starts it detached and ends the process, so it returns only on failure. Because a
 * successful run keeps its folder, remove_stale_update_folders has to find it afterwards by name,
 * owner, age and use. The folder name built in install_update and the pattern in
 * is_update_folder_name must therefore change together.
 */
#include "updater/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <filesystem>

#include "updater/archive.h"
#include "updater/platform.h"
#include "updater/semver.h"

namespace vlq::updater {

// Decides by leading bytes alone, trying the ZIP signatures before the executable test. Each
// signature is guarded by its own length, so input of two or three bytes can only match as an
// executable, and shorter input is refused at once.
Result<PackageFormat> classify_package(std::string_view b) {
  if (b.size() < 2) return make_error(ErrorKind::BadPackageFormat);
  if (b.size() >= 4 && (b.starts_with(std::string_view("PK\x03\x04", 4)) || b.starts_with(std::string_view("PK\x05\x06", 4)) ||
                        b.starts_with(std::string_view("PK\x07\x08", 4))))
    return PackageFormat::Zip;
  if (b.size() >= 8 && b.starts_with(std::string_view("PK00PK\x03\x04", 8))) return PackageFormat::Zip;
  if (is_executable_installer(b)) return PackageFormat::Executable;
  return make_error(ErrorKind::BadPackageFormat);
}

// Order matters: the mode's flags, then the update markers, then this program's own arguments,
// then the configured ones. In Passive mode, current arguments {"app", "--x"} and installer
// argument "/L" give: installer, /P, /R, /UPDATE, /ARGS, --x, /L. Without a Windows section the
// mode is Passive.
std::vector<std::string> installer_argv(const Update& update, const std::string& installer_path) {
  std::vector<std::string> argv{installer_path};
  const auto mode = update.config.windows ? update.config.windows->install_mode : WindowsUpdateInstallMode::Passive;
  switch (mode) {
    case WindowsUpdateInstallMode::Passive:
      argv.insert(argv.end(), {"/P", "/R"});
      break;
    case WindowsUpdateInstallMode::Quiet:
      argv.insert(argv.end(), {"/S", "/R"});
      break;
    case WindowsUpdateInstallMode::BasicUi:
      break;
  }
  argv.insert(argv.end(), {"/UPDATE", "/ARGS"});
  // Skips the first element, and the size test keeps begin() + 1 valid when the list is empty.
  if (update.current_exe_args.size() > 1)
    argv.insert(argv.end(), update.current_exe_args.begin() + 1, update.current_exe_args.end());
  argv.insert(argv.end(), update.installer_args.begin(), update.installer_args.end());
  return argv;
}

UpdaterError install_update(const Update& update, const std::string& bytes) {
  auto format = classify_package(bytes);
  if (!format) return format.error();
  // The version is checked SemVer text, so the names below cannot leave the temporary folder.
  const std::string stem = update.app_name + "-" + update.version;
  auto folder = make_temp_dir(stem + "-updater-");
  if (!folder) return folder.error();
  // Whatever this attempt wrote goes with any failure below: a refused archive leaves no partial
  // files behind. Only a started installer keeps its folder.
  struct FolderGuard {
    std::string path;
    ~FolderGuard() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);  // never follows a link
    }
  } guard{folder.value()};

  std::string installer;
  bool written_here = false;
  if (format.value() == PackageFormat::Zip) {
    auto extracted = extract_installer(bytes, folder.value());
    if (!extracted) return extracted.error();
    installer = extracted.take();
  } else {
    installer = folder.value() + "/" + stem + "-installer";
    // Mode 0700 lets the owner execute the file, which starting it requires, and gives other users
    // no access.
    if (auto written = write_new_file(installer, bytes, 0700); !written) return written.error();
    written_here = true;
  }

  const auto argv = installer_argv(update, installer);
  if (const int error = spawn_detached(argv); error != 0) {
    // Nothing was cleaned up: the window stays visible and both resources stay valid for a retry.
    (void)written_here;  // the folder guard removes the file with its folder
    return make_error(ErrorKind::Io, "Could not start the update installer (errno " + std::to_string(error) + ": " +
                                         std::strerror(error) + ").");
  }
  // Runs only once the installer has started, so a failed start leaves the application as it was.
  if (update.on_before_exit) update.on_before_exit();
  exit_process_now(0);  // the folder stays for the installer: no destructor runs
}

// Accepts app name, "-", version, "-updater-" and six letters or digits. For app "vlq",
// "vlq-1.2.0-updater-a1B2c3" loses its last six characters, then the marker and the "vlq-" prefix,
// leaving "1.2.0" for the SemVer parser.
bool is_update_folder_name(std::string_view name, std::string_view app_name) {
  constexpr std::string_view kMarker = "-updater-";
  constexpr std::size_t kRandom = 6;
  // The length test comes first: it keeps the index and the later subtractions in range, with an
  // empty version as the smallest case.
  if (name.size() < app_name.size() + 1 + kMarker.size() + kRandom || !name.starts_with(app_name) ||
      name[app_name.size()] != '-')
    return false;
  const auto random = name.substr(name.size() - kRandom);
  for (char c : random)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  const auto rest = name.substr(0, name.size() - kRandom);
  if (!rest.ends_with(kMarker)) return false;
  const auto version = rest.substr(app_name.size() + 1, rest.size() - kMarker.size() - app_name.size() - 1);
  return std::holds_alternative<SemVer>(parse_semver(version));
}

std::vector<std::string> remove_stale_update_folders(std::string_view app_name, std::chrono::seconds min_age) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  std::error_code error;
  const fs::path base = temp_folder();
  std::vector<fs::path> candidates;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!is_update_folder_name(name, app_name)) continue;
    struct stat st {};
    // lstat examines the entry itself, so a symbolic link is skipped even when it points to a
    // directory. Folders of other users are skipped too.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    if (age < min_age) continue;
    candidates.push_back(it->path());
  }
  // Avoids gathering the paths in use when there is nothing to remove.
  if (candidates.empty()) return removed;
  const auto used = paths_in_use();
  for (const auto& folder : candidates) {
    // The trailing slash limits the match to paths inside this folder and excludes a sibling whose
    // name merely begins the same way.
    const std::string inside = folder.string() + "/";
    const bool in_use = std::any_of(used.begin(), used.end(), [&](const std::string& p) { return p.starts_with(inside); });
    if (in_use) continue;
    std::error_code ignored;
    // remove_all signals an error with the largest value of its type. A folder is listed as
    // removed only when that did not happen and it is really gone.
    if (fs::remove_all(folder, ignored) != static_cast<std::uintmax_t>(-1) && !fs::exists(folder)) removed.push_back(folder);
  }
  return removed;
}

}  // namespace vlq::updater
