#pragma once
// The sign-in redirect's landing request: reading its query, the Host rule, the event payload
// and the two answer pages. Pure functions, no I/O.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vlq::auth {

// The query of /callback, percent-decoded. Other keys are ignored.
struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> state;  // names the sign-in the answer belongs to
};

// Reads a raw query (the text after '?', possibly empty). Gives the query, or the refusal text
// "Failed to deserialize query string: <reason>" (a known key given twice, bad escapes,
// values that are not UTF-8).
std::variant<CallbackQuery, std::string> parse_callback_query(std::string_view raw_query);

// {"code": …, "error": …, "state": …}, each a text or null, all three always present.
nlohmann::json callback_payload(const CallbackQuery& query);

// The success page answers a query with a code and no error; every other query gets the
// failure page. A key with an empty value counts as given.
bool is_success(const CallbackQuery& query);
std::string_view success_page();
std::string_view failure_page();

// Only "127.0.0.1:<port>" names this receiver: any other Host (a DNS-rebound name, another
// port, a missing header) is refused.
bool host_allowed(std::string_view host, unsigned short port);

}  // namespace vlq::auth
