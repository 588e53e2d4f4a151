#pragma once
// The operating-system side of the installer hand-off: temporary update folders, new files,
// starting the installer detached, and ending the process. POSIX (platform_posix.cpp).
#include <string>
#include <string_view>
#include <vector>

#include "updater/errors.h"

namespace vlq::updater {

// The system's temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::string temp_folder();

// The executables and command-line arguments of the running processes this user may read: what
// a folder must not be removed under.
std::vector<std::string> paths_in_use();

// A new folder "<prefix>XXXXXX" (six random letters and digits) in the system's temporary
// folder ($TMPDIR, else /tmp), mode 0700. The path, or Io with the path in the text.
Result<std::string> make_temp_dir(const std::string& prefix);

// Creates `path`, which must not exist (O_EXCL, O_NOFOLLOW), with `mode`, and writes `bytes`. On
// a failure the file is removed again and the error is Io: "<cause> at path \"<path>\"".
Status write_new_file(const std::string& path, std::string_view bytes, unsigned mode);

// Starts argv[0] with `argv` in a new session, descriptors above 2 closed, standard input from
// /dev/null, the same environment. 0 when it started, else the errno of the refusal (a missing
// file or interpreter, a file that is not executable).
int spawn_detached(const std::vector<std::string>& argv);

// Flushes the standard streams and ends the process at once with `code`: no event-loop shutdown,
// no destructors.
[[noreturn]] void exit_process_now(int code);

}  // namespace vlq::updater
