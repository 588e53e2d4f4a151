/*
 * Turns an offered update into verified package bytes held in memory. The request headers and
 * client settings are assembled first, then http_get drives two callbacks: the head callback
 * records the status and length, and the body callback reports progress and appends to the buffer.
 * The transport failure is looked at first, then the status, then the signature, and the buffer is
 * returned only once verify_update_signature has accepted it.
 */
#include "updater/download.h"

#include "updater/minisign.h"

namespace vlq::updater {

std::optional<std::uint64_t> content_length_value(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 a digit of 5 still
    // fits and gives the 64-bit maximum, while a digit of 6 lowers the bound to
    // 1844674407370955160 and yields nullopt.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::string> download_update(const Update& update, const DownloadOptions& options,
                                    const std::function<void(const json&)>& emit, const TransportOptions& transport) {
  HeaderList headers = update.headers;
  if (options.headers) {
    headers.clear();
    for (auto [name, value] : *options.headers) {
      // validate_header lower-cases the name in place, which is why the loop works on copies of
      // the caller's pairs.
      if (auto bad = validate_header(name, value)) return make_error(*bad);
      headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (!has_header(headers, "accept")) headers.emplace_back("accept", "application/octet-stream");

  ClientSettings settings;
  settings.accept_invalid_certs = update.config.dangerous_accept_invalid_certs;
  settings.accept_invalid_hostnames = update.config.dangerous_accept_invalid_hostnames;
  settings.allow_loopback_http = update.config.dangerous_insecure_transport_protocol;
  settings.timeout = options.timeout;  // the update's own is never set by the check
  settings.least_rate = transport.package_least_rate;
  settings.rate_window = transport.package_rate_window;
  settings.proxy = update.proxy;
  settings.max_body_bytes = kPackageMaxBytes;
  settings.transport = transport;

  long status = 0;
  json content_length = nullptr;
  bool first = true;
  std::string buffer;
  auto failed = http_get(
      update.download_url, headers, settings,
      [&](const ResponseHead& head) {
        status = head.status;
        // Declining the body makes http_get return success, so the status saved here must be
        // tested again after the call.
        if (status < 200 || status > 299) return false;
        if (head.content_length)
          if (auto length = content_length_value(*head.content_length)) content_length = *length;
        return true;
      },
      [&](std::string_view chunk) {
        if (first) {
          first = false;
          emit(json{{"event", "Started"}, {"data", {{"contentLength", content_length}}}});
        }
        emit(json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        buffer.append(chunk);
      });
  if (failed) return make_error(ErrorKind::HttpClient, failed->text);
  if (status < 200 || status > 299)
    return make_error(ErrorKind::DownloadFailed,
                      "Download request failed with status: " + std::to_string(status) + " " + reason_phrase(status));
  // Sent before the signature is checked: it marks the end of the transfer, and an error can still
  // follow.
  emit(json{{"event", "Finished"}});
  if (auto verified = verify_update_signature(buffer, update.signature, update.config.pubkey); !verified)
    return verified.error();
  return buffer;
}

}  // namespace vlq::updater
