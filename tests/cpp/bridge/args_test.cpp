/*
 * Checks how command arguments are decoded from JSON. Required getters must throw InvalidArgs with
 * a text naming the key, the command and the reason, while optional getters give an empty value
 * instead when nothing was supplied.
 */
#include <gtest/gtest.h>

#include "bridge/args.h"

using vlq::Args;
using vlq::InvalidArgs;
using vlq::json;

namespace {

// Returns a marker when nothing is thrown, so a decode that wrongly succeeds shows up as a text
// mismatch. Exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const InvalidArgs& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(Args, DecodingFailuresNameKeyCommandAndReason) {
  struct Case {
    const char* name;
    json args;
    std::function<void(const Args&)> decode;
    std::string expected;
  };
  // For a u64, 1.5 is reported as a wrong type but -1 as a wrong value. A bad entry inside a map
  // is reported under the outer key, "headers", not under "a".
  const std::vector<Case> cases = {
      {"missing key", json::object(), [](const Args& a) { a.f64("durationHint"); },
       "invalid args `durationHint` for command `audio_play`: command audio_play missing required key durationHint"},
      {"fractional u64", {{"requestId", 1.5}}, [](const Args& a) { a.u64("requestId"); },
       "invalid args `requestId` for command `audio_play`: invalid type: floating point `1.5`, expected u64"},
      {"negative u64", {{"requestId", -1}}, [](const Args& a) { a.u64("requestId"); },
       "invalid args `requestId` for command `audio_play`: invalid value: integer `-1`, expected u64"},
      {"string for bool", {{"compact", "yes"}}, [](const Args& a) { a.boolean("compact"); },
       "invalid args `compact` for command `audio_play`: invalid type: string \"yes\", expected a boolean"},
      {"null for required string", {{"url", nullptr}}, [](const Args& a) { a.string("url"); },
       "invalid args `url` for command `audio_play`: invalid type: null, expected a string"},
      {"non-string map value", {{"headers", {{"a", 1}}}}, [](const Args& a) { a.string_map("headers"); },
       "invalid args `headers` for command `audio_play`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    Args a(c.args, "audio_play");
    EXPECT_EQ(error_of([&] { c.decode(a); }), c.expected) << c.name;
  }
}

// Null equals absent only for the optional getters; the required string getter above rejects it.
TEST(Args, OptionalKeysTreatNullAndMissingAsAbsent) {
  json args = {{"gain", nullptr}, {"name", "Speakers"}};
  Args a(args, "audio_play");
  EXPECT_FALSE(a.opt_f32("gain").has_value());
  EXPECT_FALSE(a.opt_f32("absent").has_value());
  EXPECT_EQ(a.opt_string("name"), "Speakers");
  json ints = {{"volume", 2}, {"requestId", 7}};
  Args b(ints, "audio_set_volume");
  // A JSON integer is accepted where a float is wanted: 2 reads as 2.0f.
  EXPECT_FLOAT_EQ(b.f32("volume"), 2.0f);
  EXPECT_EQ(b.u64("requestId"), 7u);
}

}  // namespace
