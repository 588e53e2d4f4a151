#pragma once
// Helpers shared by the strict record readers: the reader's wording for what it found and what
// it expected ("invalid type: string \"x\", expected a boolean").
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace vlq {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A record reader's failure; what() is the reader's message.
struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a value is named in reader messages: `string "abc"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const json& value);

// "invalid type: <describe>, expected <expected>"
JsonReadError invalid_type(const json& value, std::string_view expected);
// "invalid value: <describe>, expected <expected>" (right type, out of range: a negative or too
// large integer)
JsonReadError invalid_value(const json& value, std::string_view expected);
// "missing field `<name>`"
JsonReadError missing_field(std::string_view name);
// "invalid length <n>, expected <expected>"
JsonReadError invalid_length(std::size_t length, std::string_view expected);
// "duplicate field `<name>`"
JsonReadError duplicate_field(std::string_view name);

}  // namespace vlq
