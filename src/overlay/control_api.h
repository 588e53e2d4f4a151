#pragma once
// The token-protected control API: the access checks shared by /api/control/state and
// /api/control/:action, and the actions themselves. Nothing here is logged or remembered.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.h"
#include "overlay/server_state.h"

namespace vlq::overlay {

struct ControlAnswer {
  std::uint16_t status = 200;
  std::string body;  // compact JSON; Content-Type application/json, ACAO "*"
};

using QueryMap = std::map<std::string, std::string>;

// The query string decoded as form data (percent escapes, '+' for a blank); the last value of a
// repeated name wins.
QueryMap parse_query(std::string_view query);

// The token presented in `authorization` (the first Authorization header, if any) or, failing a
// qualifying Bearer header, in the `token` parameter.
std::optional<std::string> extract_control_token(const std::optional<std::string>& authorization,
                                                 const QueryMap& query);

// Equal length and equal bytes, in time that depends only on the length.
bool token_matches(std::string_view presented, std::string_view stored);

ControlAnswer json_ok_response(const json& members);
ControlAnswer json_error_response(std::uint16_t status, std::string_view message);

ControlAnswer control_state_handler(const QueryMap& query, const std::optional<std::string>& authorization,
                                    const OverlayServerState& state);
ControlAnswer control_action(std::string_view action, const QueryMap& query,
                             const std::optional<std::string>& authorization, const OverlayServerState& state);

// Reads a decimal number as the control API accepts it: optional sign, digits with an optional
// point and exponent, or inf/infinity/nan in any case; nothing else, not even blanks.
std::optional<double> parse_decimal(std::string_view text);

// Unicode-aware trimming and lower-casing of UTF-8 text (search queries, catalogue fields).
std::string unicode_trim(std::string_view text);
std::string unicode_lower(std::string_view text);

}  // namespace vlq::overlay
