#pragma once
// A value or an error text: the engine's internal boundaries return these instead of throwing.
#include <string>
#include <utility>
#include <variant>

namespace vlq::audio {

struct Error {
  std::string text;
};

template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}
  Expected(Error error) : v_(std::move(error)) {}
  explicit operator bool() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  T&& take() { return std::move(std::get<0>(v_)); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vlq::audio
