#pragma once
// A small HTTP request relay for the page's Twitch module: four methods, header pairs, a form or
// a JSON text body; the answer carries the status, the body text and the body read as JSON.
// Blocking: run it on a runtime worker, never on the main thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_util.h"

namespace vlq::overlay {

struct TwitchHttpRequest {
  std::string method;  // any letter case
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;                         // sent as application/json
  std::optional<std::map<std::string, std::string>> form;  // wins over body
};

struct TwitchHttpAnswer {
  std::uint16_t status = 0;
  std::string body;  // empty when unreadable or larger than kMaxBodyBytes
  json json_body;    // null when the body is not one complete JSON text
};

inline constexpr std::size_t kTwitchMaxBodyBytes = 10 * 1024 * 1024;

// The answer, or the error text of a request that got no answer. Only URLs on the build's Twitch
// origins are requested ("URL not allowed" otherwise), and a redirect is followed only within the
// request's origin; any other 3xx is the answer.
std::variant<TwitchHttpAnswer, std::string> twitch_http_request(const TwitchHttpRequest& request);

// The same with the allowed origins given ("scheme://host[:port]"); an http origin counts only
// when its host is loopback.
std::variant<TwitchHttpAnswer, std::string> twitch_http_request(const TwitchHttpRequest& request,
                                                               const std::vector<std::string>& allowed_origins);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vlq::overlay
