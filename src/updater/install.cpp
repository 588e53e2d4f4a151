#include "updater/install.h"

#include <unistd.h>

#include <cstring>

#include "updater/archive.h"
#include "updater/platform.h"

namespace vlq::updater {

Result<PackageFormat> classify_package(std::string_view b) {
  if (b.size() < 2) return make_error(ErrorKind::BadPackageFormat);
  if (b.size() >= 4 && (b.starts_with(std::string_view("PK\x03\x04", 4)) || b.starts_with(std::string_view("PK\x05\x06", 4)) ||
                        b.starts_with(std::string_view("PK\x07\x08", 4))))
    return PackageFormat::Zip;
  if (b.size() >= 8 && b.starts_with(std::string_view("PK00PK\x03\x04", 8))) return PackageFormat::Zip;
  if (is_executable_installer(b)) return PackageFormat::Executable;
  return make_error(ErrorKind::BadPackageFormat);
}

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

  std::string installer;
  bool written_here = false;
  if (format.value() == PackageFormat::Zip) {
    auto extracted = extract_installer(bytes, folder.value());
    if (!extracted) return extracted.error();
    installer = extracted.take();
  } else {
    installer = folder.value() + "/" + stem + "-installer";
    if (auto written = write_new_file(installer, bytes, 0700); !written) return written.error();
    written_here = true;
  }

  const auto argv = installer_argv(update, installer);
  if (const int error = spawn_detached(argv); error != 0) {
    // Nothing was cleaned up: the window stays visible and both resources stay valid for a retry.
    if (written_here) ::unlink(installer.c_str());
    return make_error(ErrorKind::Io, "Could not start the update installer (errno " + std::to_string(error) + ": " +
                                         std::strerror(error) + ").");
  }
  if (update.on_before_exit) update.on_before_exit();
  exit_process_now(0);
}

}  // namespace vlq::updater
