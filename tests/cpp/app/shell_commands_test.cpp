/*
 * Checks the support record, the version commands and the compact window command against a fake
 * shell. The install location is tested as a function of a folder and an environment lookup, so
 * the cases need neither real folders nor the real HOME; the commands are called directly with
 * JSON arguments.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/shell_commands.h"
#include "core/runtime.h"
#include "fake_shell.h"

namespace vlq::app {
namespace {

TEST(SupportInfo, InstallLocationNamesOnlyTheStandardFolders) {
  const std::map<std::string, std::string> env = {{"HOME", "/home/ann"}};
  // Answers like the C getenv, with a null pointer for an unset name. The returned text belongs to
  // `env`, which outlives the calls.
  const auto getenv = [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  const char* redacted = "Custom installation folder (personal path redacted)";
  // A match must be exact. The result is the folder plus the executable's name, with the home part
  // shortened: /home/ann/.local/lib/vlq-library gives ~/.local/lib/vlq-library/vlq-library.
  const struct {
    const char* exe_dir;
    const char* text;
  } cases[] = {
      {"/home/ann/.local/lib/vlq-library", "~/.local/lib/vlq-library/vlq-library"},
      {"/usr/local/lib/vlq-library", "/usr/local/lib/vlq-library/vlq-library"},
      {"/usr/lib/vlq-library", "/usr/lib/vlq-library/vlq-library"},
      {"/opt/vlq-library", "/opt/vlq-library/vlq-library"},
      {"/opt/vlq-library/bin", redacted},          // a sub-folder of the standard folder
      {"/opt/vlq-library ", redacted},             // the product folder with a trailing blank
      {"/opt/VLQ-Library", redacted},              // Linux folder names are case-sensitive
      {"/home/ann/src/vlq/build", redacted},       // a personal path is never named
      {"/opt/vlq-library/", redacted},
      {"", redacted},                              // the executable's path is unknown
  };
  for (const auto& c : cases) EXPECT_EQ(install_location_text(c.exe_dir, getenv), c.text) << c.exe_dir;

  // Without HOME the per-user folder is skipped and the system folders still match.
  const auto no_env = [](const char*) -> const char* { return nullptr; };
  EXPECT_EQ(install_location_text("/home/ann/.local/lib/vlq-library", no_env), redacted);
  EXPECT_EQ(install_location_text("/usr/lib/vlq-library", no_env), "/usr/lib/vlq-library/vlq-library");
  // HOME with a trailing separator joins without doubling it.
  const auto slash_home = [](const char* name) -> const char* {
    return std::string(name) == "HOME" ? "/home/bo/" : nullptr;
  };
  EXPECT_EQ(install_location_text("/home/bo/.local/lib/vlq-library", slash_home),
            "~/.local/lib/vlq-library/vlq-library");
}

TEST(SupportInfo, RecordFromTheRunningTestIsRedacted) {
  auto shell = std::make_shared<test::FakeShell>();
  App app(shell, nullptr);
  const json args = json::object();
  const json record = cmd_get_support_info(app, Args(args, "get_support_info"));
  EXPECT_EQ(record["version"], "1.1.0");
  EXPECT_EQ(record["build"], "1.1.0");
  EXPECT_EQ(record["installLocation"], kRedactedLocation);
  // The size check makes the list of fields closed: a field added to the record fails here until
  // someone has decided that it may be shown.
  EXPECT_EQ(record.size(), 3u);
  EXPECT_EQ(cmd_get_version(app, Args(args, "get_version")), "1.1.0");
  EXPECT_EQ(cmd_get_display_version(app, Args(args, "get_display_version")), "1.1.0");
}

TEST(CompactWindow, CompactThenNormalRestoresTheNormalWindow) {
  auto shell = std::make_shared<test::FakeShell>();
  App app(shell, nullptr);
  const json on = {{"compact", true}};
  const json off = {{"compact", false}};
  EXPECT_TRUE(cmd_set_compact_window(app, Args(on, "set_compact_window")).is_null());
  EXPECT_TRUE(cmd_set_compact_window(app, Args(off, "set_compact_window")).is_null());
  // The order matters on the way back: the maximum of 480x64 is lifted before the minimum rises to
  // 860x580, so the two limits do not contradict each other, and the size is set last, once the
  // limits allow it.
  const std::vector<std::string> expected = {
      "resizable false", "min 480x64", "max 480x64", "size 480x64",
      "resizable true",  "max none",   "min 860x580", "size 1120x720",
  };
  EXPECT_EQ(shell->main_window->calls, expected);
  const json bad = {{"compact", "yes"}};
  // A value of the wrong type is refused with an exception; "yes" is not read as true.
  EXPECT_THROW(cmd_set_compact_window(app, Args(bad, "set_compact_window")), InvalidArgs);
}

}  // namespace
}  // namespace vlq::app
