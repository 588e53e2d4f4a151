/*
 * Checks the shell's gatekeeping: which plug-in commands are granted, which URLs may be opened,
 * and which command line argument counts as a deep link. The first three checks are tables run in
 * a loop, and each failure prints the input that caused it. The deep link test then turns to
 * DeepLinks, which holds state between calls, so there the order of the calls matters.
 */
#include <gtest/gtest.h>

#include "shell/deep_link.h"
#include "shell/grant.h"

namespace vlq::shell {
namespace {

TEST(Grant, OnlyTheCommandsThePageUsesAreGranted) {
  const char* granted[] = {
      "plugin:window|minimize",   "plugin:window|maximize",      "plugin:window|unmaximize",
      "plugin:window|is_maximized", "plugin:window|close",       "plugin:window|destroy",
      "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
      "plugin:event|listen",      "plugin:event|unlisten",       "plugin:event|emit",           "plugin:event|pace",
      "plugin:shell|open",        "plugin:deep-link|get_current", "plugin:updater|check",
      "plugin:updater|download",  "plugin:updater|install",      "plugin:updater|download_and_install",
      "plugin:resources|close",
  };
  for (const char* name : granted) EXPECT_TRUE(granted_shell_command(name).has_value()) << name;
  // These are near misses as well as foreign commands: a capital letter, a trailing space, a
  // plug-in without a command and a command without its plug-in. Matching is therefore exact, with
  // no trimming or case folding.
  const char* refused[] = {
      "plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_title",
      "plugin:webview|create_webview_window", "plugin:shell|execute", "plugin:shell|spawn",
      "plugin:window|Minimize", "plugin:window|minimize ", "plugin:window", "", "minimize",
  };
  for (const char* name : refused) EXPECT_FALSE(granted_shell_command(name).has_value()) << name;
  EXPECT_EQ(not_allowed_text("plugin:window|set_size"), "Command plugin:window|set_size not allowed");
}

TEST(Grant, OpenableUrls) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com/a?b=c", true}, {"http://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true}, {"tel:+4412345", true},
      {"file:///etc/passwd", false},        {"javascript:alert(1)", false}, {"vlqapp://localhost/index.html", false},
      {"https:///etc", false},              {"https:", false},              {"example.com", false},
      {"https://exa mple.com", false},      {"https://example.com/\n", false}, {"smb://host/share", false},
      {"mailto:", false},                   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openable_url(c.url), c.ok) << c.url;
}

TEST(DeepLink, OnlyOneLinkOfTheSchemeIsTaken) {
  using Args = std::vector<std::string>;
  const struct {
    Args argv;
    std::optional<std::string> link;
  } cases[] = {
      {{"vlq-library", "vlq://auth?code=abc&state=x"}, "vlq://auth?code=abc&state=x"},
      {{"vlq-library", "VLQ://auth?error=denied"}, "VLQ://auth?error=denied"},
      {{"vlq-library"}, std::nullopt},
      {{"vlq-library", "vlq://a", "vlq://b"}, std::nullopt},         // two arguments
      {{"vlq-library", "https://example.com"}, std::nullopt},       // another scheme
      {{"vlq-library", "vlqx://auth"}, std::nullopt},
      {{"vlq-library", "--help"}, std::nullopt},
      {{"vlq-library", "vlq://auth?code=%zz"}, std::nullopt},       // not a valid URL
      {{"vlq-library", "vlq://auth\x01"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_of(c.argv), c.link) << (c.argv.size() > 1 ? c.argv[1] : "");

  DeepLinks links;
  EXPECT_FALSE(links.current().has_value());
  links.set_current("vlq://first");
  // The second link replaces the first; links are not queued.
  links.set_current("vlq://second");
  EXPECT_EQ(links.current(), std::vector<std::string>{"vlq://second"});
}

}  // namespace
}  // namespace vlq::shell
