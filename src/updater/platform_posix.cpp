/*
 * Implements the hand-off's system calls: finding and making temporary folders, writing new files,
 * listing what running processes use, starting a program and ending this one. The functions share
 * no state and can be called separately; only the folder maker builds on another, temp_folder.
 * Failures come back as values, with the errno text and the quoted path for files and folders, and
 * the plain error number for a spawn.
 */
#include "updater/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace vlq::updater {
namespace {

// Escapes quotes and backslashes, so the end of the path stays clear: a"b becomes "a\"b".
std::string quoted_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  // Drops one trailing slash, since a "/" is appended later: "/var/tmp/" becomes "/var/tmp". A
  // lone "/" is kept.
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::vector<std::string> paths_in_use() {
  std::vector<std::string> out;
  std::error_code error;
  // An error in reading /proc ends the walk, and what was collected so far is returned.
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end during the walk or deny access to its link. Only its executable is then
    // left out; its command line is still tried.
    std::error_code ignored;
    const auto exe = std::filesystem::read_symlink(it->path() / "exe", ignored);
    if (!ignored) out.push_back(exe.string());
    std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0'))
      if (!arg.empty()) out.push_back(arg);
  }
  return out;
}

Result<std::string> make_temp_dir(const std::string& prefix) {
  const std::string base = temp_folder();
  std::string path = base + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X in the string itself, so path holds the real name afterwards.
  if (!mkdtemp(path.data())) {
    const int error = errno;
    return make_error(ErrorKind::Io, std::string(std::strerror(error)) + " (os error " + std::to_string(error) +
                                         ") at path " + quoted_path(path));
  }
  return path;
}

Status write_new_file(const std::string& path, std::string_view bytes, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  auto fail = [&](int error, bool created) -> Status {
    if (created) ::unlink(path.c_str());
    return make_error(ErrorKind::Io, std::string(std::strerror(error)) + " (os error " + std::to_string(error) +
                                         ") at path " + quoted_path(path));
  };
  // Nothing was created, so nothing may be unlinked: with O_EXCL the cause can be a file that was
  // already there.
  if (fd < 0) return fail(errno, false);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A write may take only part of the bytes, hence the loop; an interrupted one is simply
    // repeated.
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close can overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(error, true);
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so the file is then treated as incomplete and
  // removed.
  if (::close(fd) != 0 && errno != EINTR) return fail(errno, true);
  return Done{};
}

int spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  // These pointers borrow the strings of argv, which stay unchanged until the spawn returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // glibc reports a failed exec (a missing file or interpreter, no execute permission, an
  // unknown format) as the spawn's own error.
  const int error = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

void exit_process_now(int code) {
  // _exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace vlq::updater
