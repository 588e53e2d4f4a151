#pragma once
// Decoding of a command's arguments from the page's argument object, key by key. Every failure
// throws InvalidArgs whose text is the page's rejection:
//   invalid args `key` for command `cmd`: command cmd missing required key key
//   invalid args `key` for command `cmd`: invalid type: string "x", expected a boolean
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_util.h"

namespace vlq {

struct InvalidArgs : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(const json& object, std::string_view command) : object_(object), command_(command) {}

  std::string string(std::string_view key) const;
  double f64(std::string_view key) const;
  float f32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // Any JSON value, taken unchanged (required).
  json value(std::string_view key) const;
  std::map<std::string, std::string> string_map(std::string_view key) const;

  // Optional forms: a missing key or null is absent.
  std::optional<std::string> opt_string(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::optional<float> opt_f32(std::string_view key) const;
  std::optional<std::map<std::string, std::string>> opt_string_map(std::string_view key) const;

  // A record: `read` turns the present, non-null value into T and throws JsonReadError (or any
  // std::exception) with the reader's message.
  template <class Read>
  auto record(std::string_view key, Read&& read) const -> decltype(read(std::declval<const json&>())) {
    const json& v = required(key);
    try {
      return read(v);
    } catch (const std::exception& e) {
      throw fail(key, e.what());
    }
  }
  // Optional record: missing or null gives std::nullopt.
  template <class Read>
  auto opt_record(std::string_view key, Read&& read) const
      -> std::optional<decltype(read(std::declval<const json&>()))> {
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    try {
      return read(*v);
    } catch (const std::exception& e) {
      throw fail(key, e.what());
    }
  }

  std::string_view command() const { return command_; }

 private:
  const json* find(std::string_view key) const;
  const json& required(std::string_view key) const;
  InvalidArgs fail(std::string_view key, std::string_view reason) const;

  const json& object_;
  std::string command_;
};

}  // namespace vlq
