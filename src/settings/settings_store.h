#pragma once
// The one owner of the Settings record while the program runs, and of settings.json.
//
// The record in memory changes only after the file took it, so it never holds anything a failed
// write lost. The control token and the control switch also live in two shared cells that the
// overlay server keeps and reads on every control request, so a saved change reaches it at once.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace vlq {

namespace settings {

// A value shared between threads behind a read-write lock. Each read is a whole copy.
template <class T>
class SharedCell {
 public:
  explicit SharedCell(T value) : value_(std::move(value)) {}
  // Any thread: a copy under the read lock.
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  // Any thread: replaces the value under the write lock.
  void set(T value) {
    std::unique_lock lock(mutex_);
    std::swap(value_, value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;  // guarded by mutex_
};

// The control token: empty means "not yet generated", else 32 lower-case hexadecimal characters
// (or whatever text the user saved). Compare a presented token with it in constant time.
using ControlTokenCell = SharedCell<std::string>;
// The control switch: false means the control interface refuses every request.
using ControlSwitchCell = SharedCell<bool>;

// Writes `text` as the whole content of `path`; answers the error text on failure, in which case
// the file at `path` is as it was. The default writes atomically (write_file_atomically).
using FileWriter = std::function<std::optional<std::string>(const std::filesystem::path& path, std::string_view text)>;

// A temporary file in the same folder, created 0600, written, fsync'd, then renamed over `path`
// (and the folder fsync'd), so a crash never leaves a truncated file. The error text is the
// operating system's ("Permission denied").
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace settings

class SettingsStore {
 public:
  SettingsStore(std::filesystem::path path, settings::Settings record, settings::FileWriter writer);

  // Full path of settings.json, fixed at load.
  const std::filesystem::path& path() const { return path_; }
  // The cells the overlay server keeps (shared references; their values change in place).
  std::shared_ptr<settings::ControlTokenCell> control_token() const { return control_token_; }
  std::shared_ptr<settings::ControlSwitchCell> control_enabled() const { return control_enabled_; }

  // See current_settings and persist_settings below.
  settings::Settings current() const;
  std::optional<std::string> persist(settings::Settings record);

 private:

  const std::filesystem::path path_;
  const settings::FileWriter writer_;
  const std::shared_ptr<settings::ControlTokenCell> control_token_;
  const std::shared_ptr<settings::ControlSwitchCell> control_enabled_;
  mutable std::mutex mutex_;
  settings::Settings settings_;  // guarded by mutex_
};

namespace settings {

// The folder of settings.json: $XDG_CONFIG_HOME/com.velquist.library when XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/com.velquist.library; the working folder (".") when neither
// resolves.
std::filesystem::path settings_folder();

// Reads settings.json (or the defaults) once at start; never fails. Creates the folder (0700)
// when missing. When the record has no token, makes one and writes the file. A file that exists
// but does not read is first moved aside to settings.json.corrupt-<epoch ms> (one log line), so a
// user's settings are never silently overwritten. Main thread.
std::shared_ptr<SettingsStore> load_settings(FileWriter writer = write_file_atomically);

// A copy of the record in force. Any thread.
Settings current_settings(const SettingsStore& store);

// Writes `record` to the file, then puts its token and switch into the cells and the record in
// memory. Answers the error text when the write fails; then nothing changed. Main thread (the
// settings commands run one at a time there).
std::optional<std::string> persist_settings(SettingsStore& store, Settings record);

// A new token, or the error text of the write.
struct NewToken {
  std::string token;
  std::optional<std::string> error;
};
// Makes a new token and persists the record in force with it; on failure the old token stays
// in force. Main thread.
NewToken new_control_token(SettingsStore& store);

// 16 random bytes from libsodium, as 32 lower-case hexadecimal characters.
std::string make_control_token();
// Each byte as two lower-case hexadecimal digits, high half first.
std::string hex_lower(std::span<const unsigned char> bytes);

}  // namespace settings
}  // namespace vlq
