/*
 * Checks the small functions that take a control request apart: finding the token, comparing it,
 * reading numbers, decoding the query and normalising text. They share no state, so every test is
 * a list of inputs and exact results. Two of them interlock: extraction can return an empty token,
 * and the comparison has to refuse it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "overlay/control_api.h"

namespace {

using namespace vlq::overlay;

// A header counts only if it starts with "Bearer" or "bearer" and a blank and holds no control or
// high bytes. One that counts wins over the query even when nothing is left after trimming, so
// "Bearer" with blanks gives the empty token and the query's token is not tried.
TEST(ControlToken, ExtractionTable) {
  const std::string tok = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::optional<std::string> header;
    QueryMap query;
    std::optional<std::string> expected;
  } cases[] = {
      {"bearer header", "Bearer " + tok, {}, tok},
      {"lower-case scheme", "bearer " + tok, {}, tok},
      {"two blanks and a trailing blank are trimmed", "Bearer  " + tok + " ", {}, tok},
      {"tab trimmed inside the value", "Bearer \t" + tok + "\t", {}, tok},
      {"capital scheme falls back to the query", "BEARER " + tok, {{"token", "q"}}, "q"},
      {"tab instead of the blank does not qualify", "Bearer\t" + tok, {}, std::nullopt},
      {"blank-only bearer presents the empty token", "Bearer    ", {{"token", tok}}, ""},
      {"basic scheme falls back to the query", "Basic abc", {{"token", tok}}, tok},
      {"high byte ignores the header", "Bearer " + tok + "\xc3\xa9", {{"token", "q"}}, "q"},
      {"control byte ignores the header", "Bearer \x01" + tok, {}, std::nullopt},
      {"too short", "Bearer", {{"token", "q"}}, "q"},
      {"query token kept untrimmed", std::nullopt, {{"token", " x "}}, " x "},
      {"nothing", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_control_token(c.header, c.query), c.expected) << c.name;
}

TEST(ControlToken, ComparisonIsExact) {
  EXPECT_TRUE(token_matches("abc", "abc"));
  EXPECT_FALSE(token_matches("ABC", "abc"));
  EXPECT_FALSE(token_matches("ab", "abc"));
  EXPECT_FALSE(token_matches("abcd", "abc"));
  // Two empty texts are equal but must not match; otherwise a blank-only header would pass
  // wherever the expected token is empty.
  EXPECT_FALSE(token_matches("", ""));
}

// The whole text must be a number: blanks, hexadecimal, a decimal comma or an unfinished exponent
// give nothing. Infinity is a result and not an error, also by overflow as in "1e999", so a caller
// that needs a finite value has to test for it.
TEST(ControlNumbers, DecimalTable) {
  struct Case {
    const char* text;
    std::optional<double> expected;  // NaN written as "nan" below
  } cases[] = {
      {"50", 50},    {"1e2", 100},  {"-3", -3},     {"+2.5", 2.5},       {".5", 0.5},    {"5.", 5},
      {"inf", INFINITY}, {"Infinity", INFINITY}, {"-INF", -INFINITY}, {"1e999", INFINITY},
      {"abc", {}},   {"", {}},      {" 5", {}},     {"5 ", {}},          {"0x10", {}},   {"1e", {}},
      {"--1", {}},   {"+-1", {}},   {"infinit", {}}, {".", {}},          {"1,5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << c.text;
  // Tested apart from the table because NaN compares unequal even to itself.
  auto nan = parse_decimal("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// A repeated name keeps its last value, and a name without an equals sign gets an empty one. A
// bare plus becomes a blank while %2B stays a plus, and a broken escape such as %zz is kept as
// written.
TEST(ControlQuery, FormDecoding) {
  auto q = parse_query("a=1&b=x+y&a=2&c=%E2%9C%93&d&e=%zz&token=%2B");
  EXPECT_EQ(q["a"], "2");
  EXPECT_EQ(q["b"], "x y");
  EXPECT_EQ(q["c"], "\xE2\x9C\x93");
  EXPECT_EQ(q["d"], "");
  EXPECT_EQ(q["e"], "%zz");
  EXPECT_EQ(q["token"], "+");
  // A lone FF byte is not valid UTF-8 and comes out as the replacement character U+FFFD, so the
  // decoded text is valid again.
  EXPECT_EQ(parse_query("x=%ff")["x"], "\xEF\xBF\xBD");
}

TEST(ControlQuery, UnicodeTrimAndLower) {
  // The ideographic space and the no-break space are multi-byte, so trimming by single ASCII
  // characters would leave them in place.
  EXPECT_EQ(unicode_lower(unicode_trim("\xE3\x80\x80  RoCK \xC2\xA0\n")), "rock");
  // Accented Latin and Cyrillic letters are lowered as well, which a byte-wise tolower in the C
  // locale would not do.
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89 \xD0\x9C\xD0\x98\xD0\xA0"), "\xC3\xA9t\xC3\xA9 \xD0\xBC\xD0\xB8\xD1\x80");
  EXPECT_EQ(unicode_trim(" \t "), "");
}

}  // namespace
