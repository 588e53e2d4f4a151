/*
 * Turns a JSON argument object into typed values, one key at a time. The plain readers go through
 * required(), which throws when the key is absent, while the opt_ readers go through find() and
 * treat absent and null alike. The typed readers check the JSON type before converting, so the
 * string "1" is never read as a number. fail() puts the key and command in front of each reason.
 */
#include "bridge/args.h"

#include <cmath>
#include <limits>

namespace vlq {

// Returns a pointer into the caller's object, so that object must outlive this Args. A non-object
// has no keys, so each lookup in it gives null.
const json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

InvalidArgs Args::fail(std::string_view key, std::string_view reason) const {
  return InvalidArgs("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

// A key holding null counts as present: value() returns that null, while string() rejects it as a
// wrong type.
const json& Args::required(std::string_view key) const {
  const json* v = find(key);
  if (!v) throw fail(key, "command " + command_ + " missing required key " + std::string(key));
  return *v;
}

std::string Args::string(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_string()) throw fail(key, invalid_type(v, "a string").what());
  return v.get<std::string>();
}

double Args::f64(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_number()) throw fail(key, invalid_type(v, "f64").what());
  return v.get<double>();
}

float Args::f32(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_number()) throw fail(key, invalid_type(v, "f32").what());
  return static_cast<float>(v.get<double>());
}

std::uint64_t Args::u64(std::string_view key) const {
  const json& v = required(key);
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // The JSON library stores signed and unsigned integers apart, so a non-negative number can still
  // arrive as signed. 7 passes either way, -3 gets its own text, and 7.0 is a float and ends in
  // the type error.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    throw fail(key, "invalid value: integer `" + v.dump() + "`, expected u64");
  }
  throw fail(key, invalid_type(v, "u64").what());
}

bool Args::boolean(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_boolean()) throw fail(key, invalid_type(v, "a boolean").what());
  return v.get<bool>();
}

json Args::value(std::string_view key) const { return required(key); }

// One non-string value rejects the whole map. Errors thrown here lack the key; record() and
// opt_record() catch them and add it.
static std::map<std::string, std::string> to_string_map(const json& v) {
  if (!v.is_object()) throw invalid_type(v, "a map");
  std::map<std::string, std::string> out;
  for (const auto& [k, item] : v.items()) {
    if (!item.is_string()) throw invalid_type(item, "a string");
    out[k] = item.get<std::string>();
  }
  return out;
}

std::map<std::string, std::string> Args::string_map(std::string_view key) const {
  return record(key, to_string_map);
}

std::optional<std::string> Args::opt_string(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw fail(key, invalid_type(*v, "a string").what());
  return v->get<std::string>();
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) throw fail(key, invalid_type(*v, "a boolean").what());
  return v->get<bool>();
}

std::optional<float> Args::opt_f32(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) throw fail(key, invalid_type(*v, "f32").what());
  return static_cast<float>(v->get<double>());
}

std::optional<std::map<std::string, std::string>> Args::opt_string_map(std::string_view key) const {
  return opt_record(key, to_string_map);
}

}  // namespace vlq
