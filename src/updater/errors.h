#pragma once
// The updater's error: every operation fails with one of these members, and a failed command
// hands the page the member's text (updater_error_text) as a plain string.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vlq::updater {

enum class ErrorKind {
  NoEndpoints,
  Io,
  Json,
  NoValidRelease,
  NoExtractPath,
  BadUrl,
  HttpClient,
  PlatformNotFound,
  NoFallbackPlatform,
  DownloadFailed,
  SignatureCheck,
  Base64Decode,
  SignatureNotText,
  Archive,
  NoBinaryInArchive,
  BadPackageFormat,
  HttpBuild,
  BadHeaderValue,
  BadHeaderName,
  DateFormat,
  InsecureEndpoint,
  Shell,
};

struct UpdaterError {
  ErrorKind kind;
  std::string value;                // the member's value: a message, a target, a base64 text
  std::vector<std::string> targets;  // NoFallbackPlatform: the candidate targets
};

inline UpdaterError make_error(ErrorKind kind, std::string value = {}) { return {kind, std::move(value), {}}; }

// The text the page receives.
std::string updater_error_text(const UpdaterError& error);

// A value or an UpdaterError: the updater's internal boundaries return these.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(UpdaterError error) : v_(std::move(error)) {}
  explicit operator bool() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T take() { return std::move(std::get<0>(v_)); }
  const UpdaterError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, UpdaterError> v_;
};

struct Done {};
using Status = Result<Done>;

}  // namespace vlq::updater
