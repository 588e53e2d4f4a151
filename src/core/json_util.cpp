/*
 * Builds the reader errors. Those about a value put describe_json_value's wording of it before the
 * expected text; the others quote only a name or a length. The errors are returned, not thrown, so
 * raising them is left to the caller.
 */
#include "core/json_util.h"

namespace vlq {

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      // dump() adds the quotes and escapes inner ones, so the text a"b comes out as string "a\"b".
      return "string " + json(value.get_ref<const std::string&>()).dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    // A whole-valued float keeps its fraction: 1.0 reads floating point `1.0`, distinct from
    // integer `1`.
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    // Reached by binary and discarded values.
    default:
      return "value";
  }
}

JsonReadError invalid_type(const json& value, std::string_view expected) {
  return JsonReadError("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

JsonReadError invalid_value(const json& value, std::string_view expected) {
  return JsonReadError("invalid value: " + describe_json_value(value) + ", expected " + std::string(expected));
}

JsonReadError missing_field(std::string_view name) {
  return JsonReadError("missing field `" + std::string(name) + "`");
}

JsonReadError invalid_length(std::size_t length, std::string_view expected) {
  return JsonReadError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

JsonReadError duplicate_field(std::string_view name) {
  return JsonReadError("duplicate field `" + std::string(name) + "`");
}

}  // namespace vlq
