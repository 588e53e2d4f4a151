#include "settings/settings_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <regex>
#include <cstdlib>
#include <system_error>

#include "core/log.h"

namespace vlq {

namespace fs = std::filesystem;

SettingsStore::SettingsStore(fs::path path, settings::Settings record, settings::FileWriter writer)
    : path_(std::move(path)),
      writer_(std::move(writer)),
      control_token_(std::make_shared<settings::ControlTokenCell>(record.control.token)),
      control_enabled_(std::make_shared<settings::ControlSwitchCell>(record.control.enabled)),
      settings_(std::move(record)) {}

settings::Settings SettingsStore::current() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::optional<std::string> SettingsStore::persist(settings::Settings record) {
  std::string text;
  try {
    text = settings::settings_to_pretty(record);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (auto error = writer_(path_, text)) return error;
  // One lock at a time: a control request may see the new token before get_settings sees the
  // new record, but every cell is always whole.
  control_token_->set(record.control.token);
  control_enabled_->set(record.control.enabled);
  std::lock_guard lock(mutex_);
  std::swap(settings_, record);
  return std::nullopt;  // the old record is destroyed after the unlock
}

namespace settings {
namespace {

constexpr const char* kBundleId = "com.velquist.library";
constexpr const char* kFileName = "settings.json";

std::string os_error_text(int error) { return std::generic_category().message(error); }

// mkdir -p, each missing folder 0700 (the last one holds the control token). Failures are left
// to the write that follows, which reports them.
void create_private_folders(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

struct FileText {
  enum class Status { Read, Missing, Failed } status;
  std::string text;  // when Read
  int error = 0;     // when Failed
};

FileText read_whole_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the start (it reads as empty).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {FileText::Status::Missing, {}, errno};
    return {FileText::Status::Failed, {}, errno};
  }
  std::string text;
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return {FileText::Status::Failed, {}, error};
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {FileText::Status::Read, std::move(text), 0};
}

// The file a path names after following its symbolic links (a link chain ending in a missing
// file names that file). Loops end after a fixed number of hops, as the system's own lookup does.
fs::path follow_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Removes what interrupted saves left beside `file`: "<name>.XXXXXX", six characters of
// mkostemp's alphabet, regular files only. Each is a whole copy of the record with its token.
void remove_stale_temporaries(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".";
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    std::error_code type_ec;
    if (!it->is_symlink(type_ec) && it->is_regular_file(type_ec)) ::unlink(it->path().c_str());
  }
}

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::string> write_file_atomically(const fs::path& link_or_file, std::string_view text) {
  // A symbolic link is followed: its target is replaced, the link stays.
  const fs::path path = follow_links(link_or_file);
  // The rename needs no right on the old file, so its protection is checked here: a file its
  // owner made read-only is never replaced (root passes access(), so the mode bits count too).
  // A replaced file keeps its owner's bits; group and others never get it (it holds the
  // control token).
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISREG(existing.st_mode)) {
      if (::access(path.c_str(), W_OK) != 0) return os_error_text(errno);
      if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return os_error_text(EACCES);
      keep_mode = existing.st_mode & 0600;
    }
  }
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return os_error_text(errno);
  if (keep_mode && ::fchmod(fd, *keep_mode) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error_text(error);
  }
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error_text(error);
  };
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return os_error_text(error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return os_error_text(error);
  }
  // Make the rename itself durable. The new file is complete either way, so a failure here is
  // not the write's failure.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

fs::path settings_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && fs::path(config).is_absolute()) return fs::path(config) / kBundleId;
  const char* home = std::getenv("HOME");
  if (home && fs::path(home).is_absolute()) return fs::path(home) / ".config" / kBundleId;
  return ".";
}

std::shared_ptr<SettingsStore> load_settings(FileWriter writer) {
  const fs::path folder = settings_folder();
  create_private_folders(folder);
  const fs::path path = folder / kFileName;
  remove_stale_temporaries(path);
  if (const fs::path target = follow_links(path); target != path) remove_stale_temporaries(target);

  Settings record;
  bool may_write = true;
  const FileText file = read_whole_file(path);
  std::optional<std::string> unreadable;
  if (file.status == FileText::Status::Read) {
    try {
      record = settings_from_file_text(file.text);
    } catch (const JsonReadError& e) {
      unreadable = e.what();
    }
  } else if (file.status == FileText::Status::Failed) {
    unreadable = os_error_text(file.error);
  }
  if (unreadable) {
    // Text values may be secrets (the file holds the control token): the log names only types.
    *unreadable = std::regex_replace(*unreadable, std::regex(R"(string "(?:[^"\\]|\\.)*")"), "string");
    record = Settings{};
    fs::path aside = path;
    aside += ".corrupt-" + std::to_string(epoch_ms());
    if (::rename(path.c_str(), aside.c_str()) == 0) {
      log::err("[VLQSettings] settings.json could not be read (" + *unreadable + "); kept it as " +
               aside.filename().string() + " and started with the default settings");
    } else {
      const int error = errno;
      // Never overwrite what cannot be kept: run on the defaults in memory only.
      may_write = false;
      log::err("[VLQSettings] settings.json could not be read (" + *unreadable + ") nor moved aside (" +
               os_error_text(error) + "); started with the default settings without writing the file");
    }
  }

  if (record.control.token.empty()) {
    record.control.token = make_control_token();
    // A failed write only costs the token at the next start; the run goes on with it in memory.
    if (may_write) {
      if (auto error = writer(path, settings_to_pretty(record)))
        log::err("[VLQSettings] settings.json could not be written (" + *error +
                 "); this run keeps its settings in memory and the next start makes a new control token");
    }
  }
  return std::make_shared<SettingsStore>(path, std::move(record), std::move(writer));
}

Settings current_settings(const SettingsStore& store) { return store.current(); }

std::optional<std::string> persist_settings(SettingsStore& store, Settings record) {
  return store.persist(std::move(record));
}

NewToken new_control_token(SettingsStore& store) {
  Settings record = store.current();
  std::string token = make_control_token();
  record.control.token = token;
  if (auto error = store.persist(std::move(record))) return {{}, std::move(error)};
  return {std::move(token), std::nullopt};
}

std::string make_control_token() {
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing safe to fall back to
  std::array<unsigned char, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  return hex_lower(bytes);
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace settings
}  // namespace vlq
