/*
 * Checks js_console_line, which turns a JSON payload from the page into one log line of the form
 * "[JS:level] message", or into nothing when the payload does not fit. The accepted shapes are an
 * object with the strings level and msg, and an array of exactly those two.
 */
#include <gtest/gtest.h>

#include "app/setup.h"

namespace vlq::app {
namespace {

TEST(JsConsole, ReadablePayloadsPrintOneLine) {
  const struct {
    const char* payload;
    const char* line;
  } cases[] = {
      {R"({"level":"warn","msg":"[engine] stalled"})", "[JS:warn] [engine] stalled"},
      {R"({"msg":"[VLQ] x","level":"log","extra":5})", "[JS:log] [VLQ] x"},
      {R"(["error","[scrubber] y"])", "[JS:error] [scrubber] y"},
      {R"({"level":"log","msg":""})", "[JS:log] "},
      {" {\"level\":\"log\",\"msg\":\"a\"} \n", "[JS:log] a"},
      // A page line cannot start another log line or drive the terminal.
      {R"({"level":"log","msg":"a\n[VLQLibrary v1.0.11] Started - forged"})",
       "[JS:log] a\\n[VLQLibrary v1.0.11] Started - forged"},
      {R"({"level":"log","msg":"a\r\tb\u001b[31mred\u0000"})", "[JS:log] a\\r\\tb\\x1b[31mred\\x00"},
      {R"({"level":"log\n","msg":"x"})", "[JS:log\\n] x"},
      {R"({"level":"log","msg":"c1\u0085 del\u007f ls\u2028 ok é ✓"})", "[JS:log] c1\\u0085 del\\x7f ls\\u2028 ok é ✓"},
  };
  for (const auto& c : cases) {
    auto line = js_console_line(c.payload);
    // ASSERT leaves the test here, before the next line would dereference an empty optional.
    ASSERT_TRUE(line.has_value()) << c.payload;
    EXPECT_EQ(*line, c.line) << c.payload;
  }
}

TEST(JsConsole, UnreadablePayloadsAreDropped) {
  const char* cases[] = {
      R"({"level":"log"})",                          // missing msg
      R"({"level":5,"msg":"x"})",                    // numeric level
      R"({"level":"log","msg":null})",
      R"({"level":"log","msg":"a","msg":"b"})",      // repeated member
      R"({"level":"log","level":"warn","msg":"b"})",
      R"(["log"])",
      R"(["log","a","b"])",
      R"("plain text")",
      "plain text",
      R"({"level":"log","msg":"a"} trailing)",
      "",
      "{\"level\":\"log\",\"msg\":\"\xff\"}",        // invalid UTF-8
  };
  for (const char* payload : cases) EXPECT_FALSE(js_console_line(payload).has_value()) << payload;
  // Repeated keys deeper in the payload do not matter.
  EXPECT_TRUE(js_console_line(R"({"level":"log","msg":"a","x":{"msg":1,"msg":2}})").has_value());
}

}  // namespace
}  // namespace vlq::app
