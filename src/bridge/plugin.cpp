/*
 * Captures the command line and the executable's path; a failed path lookup is stored as text
 * instead of thrown.
 */
#include "bridge/plugin.h"

#include <filesystem>
#include <system_error>

namespace vlq {

ProcessInfo record_process(int argc, char** argv) {
  ProcessInfo info;
  // A null entry becomes an empty string, keeping argument positions.
  for (int i = 0; i < argc; ++i) info.args.emplace_back(argv[i] ? argv[i] : "");
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    info.exe_error = error.message();
  else
    info.exe_path = exe.string();
  return info;
}

}  // namespace vlq
