#pragma once
// Download of an offered update's package into memory, with progress events, and the
// verification of its minisign signature.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_util.h"
#include "updater/check.h"
#include "updater/errors.h"
#include "updater/http.h"

namespace vlq::updater {

struct DownloadOptions {
  // When present (even empty), these headers replace the update's own; pairs are appended, so a
  // name given twice is sent twice.
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::chrono::milliseconds> timeout;
};

// The verified package held for the install.
struct DownloadedBytes : Resource {
  explicit DownloadedBytes(std::string b) : bytes(std::move(b)) {}
  const std::string bytes;
};

// The value of a Content-Length header as the download reports it: visible ASCII, an unsigned
// decimal that fits 64 bits, optionally after one '+'; nullopt otherwise.
std::optional<std::uint64_t> content_length_value(std::string_view text);

// Fetches `update`'s package and verifies it; `emit` receives each DownloadEvent message
// ({"event":"Started","data":{"contentLength":…}}, {"event":"Progress","data":{"chunkLength":…}},
// {"event":"Finished"}). The bytes, or the error.
Result<std::string> download_update(const Update& update, const DownloadOptions& options,
                                    const std::function<void(const json&)>& emit,
                                    const TransportOptions& transport = {});

}  // namespace vlq::updater
