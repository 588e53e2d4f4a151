/*
 * Checks the sign-in callback logic without a socket: how a raw query is read, which Host value is
 * accepted and what the two result pages contain. The parser gives back either a CallbackQuery or
 * a refusal text, and a table of raw queries covers both outcomes. A parsed query then goes on to
 * the event payload and to the choice between the success and failure page.
 */
#include <gtest/gtest.h>

#include "auth/callback.h"

using vlq::auth::CallbackQuery;
using vlq::auth::parse_callback_query;

namespace {

struct QueryCase {
  const char* name;
  const char* raw;
  const char* payload;  // expected event payload, or nullptr when the query is refused
  const char* refusal;  // expected refusal text
  // Read only for queries that parse; the refused rows fill it with false and it is never
  // compared.
  bool success_page;
};

// Success needs a code and no error, so "code=x&error=server_error" parses in full yet selects the
// failure page. An empty code still counts as a code, while a repeated code, error or state
// refuses the whole query. Repeating an unknown key such as scope does no harm.
const QueryCase kQueryCases[] = {
    {"no_query", "", R"({"code":null,"error":null,"state":null})", nullptr, false},
    {"code_only", "code=abc123", R"({"code":"abc123","error":null,"state":null})", nullptr, true},
    {"error_only", "error=auth_failed", R"({"code":null,"error":"auth_failed","state":null})", nullptr, false},
    {"code_and_error", "code=x&error=server_error", R"({"code":"x","error":"server_error","state":null})", nullptr, false},
    {"other_key_ignored", "code=x&scope=zzz&scope=again", R"({"code":"x","error":null,"state":null})", nullptr, true},
    {"state_named", "error=access_denied&state=s-1", R"({"code":null,"error":"access_denied","state":"s-1"})", nullptr,
     false},
    {"state_twice", "code=x&state=a&state=b", nullptr, "Failed to deserialize query string: duplicate field `state`",
     false},
    {"empty_code_counts_as_given", "code=", R"({"code":"","error":null,"state":null})", nullptr, true},
    {"percent_and_plus_decoded", "code=a%2Fb+c%26d", R"({"code":"a/b c&d","error":null,"state":null})", nullptr, true},
    {"markup_stays_text", "error=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E",
     R"({"code":null,"error":"<img src=x onerror=alert(1)>","state":null})", nullptr, false},
    {"code_twice", "code=a&code=b", nullptr, "Failed to deserialize query string: duplicate field `code`", false},
    {"error_twice", "error=a&error=b", nullptr, "Failed to deserialize query string: duplicate field `error`", false},
    {"invalid_utf8", "code=%FF%FE", nullptr, "Failed to deserialize query string: invalid utf-8 sequence", false},
    {"bad_escape", "code=%G1", nullptr, "Failed to deserialize query string: invalid percent-encoding", false},
};

}  // namespace

TEST(AuthCallbackQuery, ReadsTheQueryAsTheReceiverDoes) {
  for (const auto& c : kQueryCases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_callback_query(c.raw);
    if (c.payload) {
      // The streamed std::get runs only when the assertion fails, when the variant holds the
      // refusal text, so it does not throw on the passing path.
      ASSERT_TRUE(std::holds_alternative<CallbackQuery>(parsed)) << std::get<std::string>(parsed);
      const auto& q = std::get<CallbackQuery>(parsed);
      // Compared as serialized text, so key order and the explicit nulls for absent fields are
      // part of what is checked.
      EXPECT_EQ(vlq::auth::callback_payload(q).dump(), c.payload);
      EXPECT_EQ(vlq::auth::is_success(q), c.success_page);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed), c.refusal);
    }
  }
}

TEST(AuthCallbackHost, OnlyTheLoopbackAddressWithItsPortIsAccepted) {
  struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:4567", true},   {"localhost:4567", false}, {"127.0.0.1:4568", false},
      {"127.0.0.1", false},       {"", false},               {"evil.example:4567", false},
      {"127.0.0.1:4567.evil", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vlq::auth::host_allowed(c.host, 4567), c.allowed) << c.host;
}

TEST(AuthCallbackPages, AreSelfContainedEnglishPagesWithoutScript) {
  for (auto page : {vlq::auth::success_page(), vlq::auth::failure_page()}) {
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string_view::npos);
    EXPECT_NE(page.find("width=device-width,initial-scale=1"), std::string_view::npos);
    EXPECT_EQ(page.find("<script"), std::string_view::npos);
    // Matches the bare letters, so even an http-equiv attribute or a link in visible text would
    // fail here.
    EXPECT_EQ(page.find("http"), std::string_view::npos);  // nothing loaded from outside
  }
  EXPECT_NE(vlq::auth::success_page().find("<title>Signed in - Velquist Vuzaroz</title>"), std::string_view::npos);
  EXPECT_NE(vlq::auth::success_page().find("The app should already be back in front of you."), std::string_view::npos);
  EXPECT_NE(vlq::auth::failure_page().find("<h1>That sign-in did not complete</h1>"), std::string_view::npos);
  EXPECT_NE(vlq::auth::failure_page().find("Close this tab and try again from the app."), std::string_view::npos);
}
