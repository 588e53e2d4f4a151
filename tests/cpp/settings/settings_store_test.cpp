// The settings store through start-up and the page's three settings commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "bridge/app.h"
#include "bridge/command.h"
#include "fake_shell.h"
#include "settings/settings_store.h"
#include "temp_config.h"

namespace {

namespace fs = std::filesystem;
using vlq::json;
using vlq::settings::Settings;
using vlq::test::TempConfig;

// The reply starts out as a failure marked "<unsettled>", so a command that never answers fails
// the checks on ok or value. The callback fills a local by reference, so this helper suits only
// commands that reply before invoke_handler returns.
vlq::CommandReply call(vlq::App& app, std::string_view name, const json& args = json::object()) {
  vlq::CommandReply out{false, "<unsettled>"};
  vlq::invoke_handler(app, name, args, [&](vlq::CommandReply r) { out = std::move(r); });
  return out;
}

// Keeps the permission bits along with setuid, setgid and sticky, and drops the file type. stat
// follows symbolic links, so a link yields the mode of its target. If stat fails, the zeroed
// struct gives mode 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A set makes the comparison independent of directory order, and comparing the full set also
// reveals unexpected leftovers.
std::set<std::string> folder_names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// A writer that counts its calls and can be told to fail like the operating system would.
struct ScriptedWriter {
  // Counts attempts, including those that are told to fail.
  int calls = 0;
  // While set, this text is returned as the error and the disk is not touched; nullopt lets writes
  // through.
  std::optional<std::string> failure;
  // The returned function holds a pointer to this writer, so the writer must outlive each store
  // that uses it. In return, setting failure later affects stores that already exist.
  vlq::settings::FileWriter fn() {
    return [this](const fs::path& path, std::string_view text) -> std::optional<std::string> {
      ++calls;
      if (failure) return failure;
      return vlq::settings::write_file_atomically(path, text);
    };
  }
};

TEST(SettingsStore, FirstStartCreatesAPrivateFileAndASecondStartLeavesItAlone) {
  TempConfig config;  // not even the XDG folder exists yet
  auto first = vlq::settings::load_settings();
  const Settings made = vlq::settings::current_settings(*first);
  EXPECT_TRUE(std::regex_match(made.control.token, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(first->path(), config.file());
  EXPECT_EQ(config.read(), vlq::settings::settings_to_pretty(made));
  // Owner-only modes on both, since the file holds the control token.
  EXPECT_EQ(mode_of(config.folder()), 0700u);
  EXPECT_EQ(mode_of(config.file()), 0600u);
  EXPECT_EQ(folder_names(config.folder()), std::set<std::string>{"settings.json"});  // no temporary left
  // The shared cell has to hold the new token right after loading, not only after the first save.
  EXPECT_EQ(first->control_token()->get(), made.control.token);

  ScriptedWriter writer;
  auto second = vlq::settings::load_settings(writer.fn());
  // A complete file gives start-up no reason to write; even a rewrite with identical bytes would
  // be counted here.
  EXPECT_EQ(writer.calls, 0);
  EXPECT_EQ(vlq::settings::current_settings(*second), made);

  // Another start on another machine draws another token.
  TempConfig other;
  // Constructing other has pointed XDG_CONFIG_HOME at a new empty folder, so this load is a first
  // start even though the earlier folder still exists.
  EXPECT_NE(vlq::settings::current_settings(*vlq::settings::load_settings()).control.token, made.control.token);
}

TEST(SettingsStore, FileWithoutTokenIsRewrittenWithItsMembersAsRead) {
  TempConfig config;
  // An empty token counts as no token: a new one is drawn and the file rewritten. The switch stays
  // off as read, and junk disappears because the file is written from the record.
  config.write(R"({"port": 9100, "control": {"enabled": false, "token": ""}, "junk": 1})");
  const Settings loaded = vlq::settings::current_settings(*vlq::settings::load_settings());
  EXPECT_EQ(loaded.port, 9100);
  EXPECT_FALSE(loaded.control.enabled);
  EXPECT_EQ(loaded.control.token.size(), 32u);
  EXPECT_EQ(config.read(), vlq::settings::settings_to_pretty(loaded));
}

TEST(SettingsStore, FolderFollowsXdgRules) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    fs::path expected;
  };
  // An empty or relative XDG_CONFIG_HOME is treated like an unset one and HOME decides. A relative
  // HOME is no better than none, which leaves the current directory.
  const std::vector<Case> cases = {
      {"/x/cfg", "/home/u", "/x/cfg/com.velquist.library"},
      {nullptr, "/home/u", "/home/u/.config/com.velquist.library"},
      {"", "/home/u", "/home/u/.config/com.velquist.library"},
      {"relative/cfg", "/home/u", "/home/u/.config/com.velquist.library"},
      {nullptr, nullptr, "."},
      {nullptr, "relative", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both variables are set or removed in each round, so no case inherits a value from the one
    // before; the 1 lets setenv overwrite. The changes outlast this test within its process.
    c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    EXPECT_EQ(vlq::settings::settings_folder(), c.expected);
  }
}

// Member order matters: config is built first, so the environment points at the test folder before
// anything loads. The writer is declared before app and thus destroyed after it, as the store in
// app.settings keeps a function that refers to the writer.
class SettingsCommands : public testing::Test {
 protected:
  // Called by each test itself instead of from SetUp, so that a test can prepare files in the
  // folder before the store is loaded.
  void start() {
    // loaded is the record as it stood after start-up, the baseline for tests that expect no
    // change.
    app.settings = vlq::settings::load_settings(writer.fn());
    loaded = vlq::settings::current_settings(*app.settings);
  }
  TempConfig config;
  ScriptedWriter writer;
  vlq::App app{std::make_shared<vlq::test::FakeShell>(), nullptr};
  Settings loaded;
};

TEST_F(SettingsCommands, SaveReachesFileCellsAndReply) {
  start();
  // Both cells are fetched before the save and read after it, which proves that a save updates the
  // existing cells; holders need not fetch them again.
  auto token_cell = app.settings->control_token();
  auto switch_cell = app.settings->control_enabled();

  auto got = call(app, "get_settings");
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(vlq::settings::settings_from_json(got.value), loaded);

  json edited = got.value;
  edited["port"] = 9200;
  edited["control"]["enabled"] = false;
  edited["control"]["token"] = "";  // stored as given; control requests are refused until a restart
  edited["audio"]["output_device"] = "USB DAC";
  edited["unknown"] = true;
  // The double braces build an object with the single member settings, the argument name the
  // command looks up.
  auto saved = call(app, "save_settings", {{"settings", edited}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_TRUE(saved.value.is_null());

  const Settings now = vlq::settings::current_settings(*app.settings);
  EXPECT_EQ(now.port, 9200);
  EXPECT_EQ(now.audio.output_device, "USB DAC");
  // The file equals the written form of the record, so the unknown member sent by the page has
  // been dropped.
  EXPECT_EQ(config.read(), vlq::settings::settings_to_pretty(now));
  EXPECT_EQ(token_cell->get(), "");
  EXPECT_FALSE(switch_cell->get());
  // The ordered form is converted to plain json so that both sides have the same type and key
  // order does not affect the result.
  EXPECT_EQ(call(app, "get_settings").value, json(vlq::settings::settings_to_ordered_json(now)));
}

TEST_F(SettingsCommands, RegeneratedTokenReplacesTheOldOneEverywhere) {
  start();
  auto first = call(app, "regenerate_control_token");
  auto second = call(app, "regenerate_control_token");
  // Checked first because a failed reply also carries a string, its error text, which would
  // otherwise be taken for a token.
  ASSERT_TRUE(first.ok && second.ok);
  const std::string token = second.value.get<std::string>();
  // Two calls in a row show that each draws a new token; the checks below then look for the second
  // one in the cell, the record and the file.
  EXPECT_NE(first.value, second.value);
  EXPECT_NE(first.value, loaded.control.token);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(app.settings->control_token()->get(), token);
  EXPECT_EQ(vlq::settings::current_settings(*app.settings).control.token, token);
  EXPECT_EQ(vlq::settings::settings_from_file_text(config.read()).control.token, token);
}

TEST_F(SettingsCommands, UnreadableArgumentIsRefusedAndChangesNothing) {
  start();
  const std::string before = config.read();
  // start() has already written the new token file through this writer, so the baseline is the
  // count after it and not zero.
  const int writes = writer.calls;
  struct Case {
    json args;
    std::string error;
  };
  // After the common prefix comes the same wording as for a refused file, e.g. 70000 gives
  // "invalid value: integer `70000`, expected u16". A missing argument has a text of its own,
  // distinct from one given as null.
  const std::vector<Case> cases = {
      {{{"settings", {{"port", 70000}}}},
       "invalid args `settings` for command `save_settings`: invalid value: integer `70000`, expected u16"},
      {{{"settings", {{"control", {{"token", nullptr}}}}}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected a string"},
      {{{"settings", nullptr}},
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings"},
      {{{"settings", {{"audio", 3}}}},
       "invalid args `settings` for command `save_settings`: invalid type: integer `3`, expected struct AudioSettings"},
      {{{"settings", {{"profiles", {{{"id", "a"}, {"overlay", "vinyl"}, {"name", "n"}}}}}}},
       "invalid args `settings` for command `save_settings`: missing field `params`"},
      {json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
  };
  for (const auto& c : cases) {
    auto r = call(app, "save_settings", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
  }
  // Checked once after the loop: had any of the cases reached the writer, the count would differ.
  EXPECT_EQ(writer.calls, writes);
  EXPECT_EQ(config.read(), before);
  EXPECT_EQ(vlq::settings::current_settings(*app.settings), loaded);
}

TEST_F(SettingsCommands, FailedWriteRejectsAndChangesNothing) {
  start();
  const std::string before = config.read();
  // Set only after start(), so the first write succeeded and there is a good file and record to
  // preserve.
  writer.failure = "Permission denied";

  Settings edited = loaded;
  edited.port = 9300;
  // Both control members differ from the loaded ones, so a cell changed before the write had
  // succeeded would be noticed below.
  edited.control = {false, "ffffffffffffffffffffffffffffffff"};
  auto saved = call(app, "save_settings", {{"settings", json(vlq::settings::settings_to_ordered_json(edited))}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, "Permission denied");

  // Regeneration also has to write before it takes effect; otherwise the page would be refused
  // while the old token had already stopped working.
  auto regen = call(app, "regenerate_control_token");
  EXPECT_FALSE(regen.ok);
  EXPECT_EQ(regen.value, "Permission denied");

  EXPECT_EQ(config.read(), before);
  EXPECT_EQ(vlq::settings::current_settings(*app.settings), loaded);
  EXPECT_EQ(app.settings->control_token()->get(), loaded.control.token);
  EXPECT_TRUE(app.settings->control_enabled()->get());
}

TEST(SettingsStore, OperatingSystemTextOfAFailedWriteReachesThePage) {
  // The configuration folder lies below a regular file: no write can succeed, even as root.
  TempConfig config;
  // TempConfig only names this path and creates it on write(), so a regular file can take its
  // place. Creating the folder below it then fails with the system's "Not a directory".
  std::ofstream(config.root() / "config") << "not a folder";
  vlq::App app{std::make_shared<vlq::test::FakeShell>(), nullptr};
  app.settings = vlq::settings::load_settings();
  const Settings loaded = vlq::settings::current_settings(*app.settings);
  EXPECT_EQ(loaded.control.token.size(), 32u);  // in force for this run, though never written

  // An empty object is a valid record made of defaults, so the refusal can come only from the
  // write.
  auto saved = call(app, "save_settings", {{"settings", json::object()}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, "Not a directory");
  EXPECT_EQ(vlq::settings::current_settings(*app.settings), loaded);
}

TEST_F(SettingsCommands, AReadOnlyFileRefusesSavesAndKeepsItsBytes) {
  start();
  const std::string before = config.read();
  // Replacing a file by rename needs write permission on the folder, not on the file, so the
  // refusal has to come from a look at the file's own mode.
  ASSERT_EQ(::chmod(config.file().c_str(), 0400), 0);
  Settings edited = loaded;
  edited.port = 9400;
  auto saved = call(app, "save_settings", {{"settings", json(vlq::settings::settings_to_ordered_json(edited))}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, "Permission denied");
  auto regen = call(app, "regenerate_control_token");
  EXPECT_FALSE(regen.ok);
  EXPECT_EQ(regen.value, "Permission denied");
  EXPECT_EQ(config.read(), before);
  EXPECT_EQ(mode_of(config.file()), 0400u);
  EXPECT_EQ(app.settings->control_token()->get(), loaded.control.token);
  // The refused attempts must not leave a temporary behind either.
  EXPECT_EQ(folder_names(config.folder()), std::set<std::string>{"settings.json"});
  // A read-only file that has its token starts as it is.
  auto again = vlq::settings::load_settings();
  EXPECT_EQ(vlq::settings::current_settings(*again), loaded);
}

TEST_F(SettingsCommands, ASymlinkedFileIsWrittenThroughAndStaysPrivate) {
  // The real file lives elsewhere (a dotfiles folder), readable by its group: the save writes
  // through the link and keeps the owner's bits only, since the file holds the control token.
  const fs::path real = config.root() / "dotfiles" / "vlq-settings.json";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "{}";
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_directories(config.folder());
  // A relative target is resolved from the folder holding the link: two levels up from
  // config/com.velquist.library is the test root, where dotfiles lies.
  fs::create_symlink("../../dotfiles/vlq-settings.json", config.file());
  // The linked file holds no token, so start-up already writes through the link once, before the
  // save does so again.
  start();
  Settings edited = loaded;
  edited.port = 9500;
  auto saved = call(app, "save_settings", {{"settings", json(vlq::settings::settings_to_ordered_json(edited))}});
  ASSERT_TRUE(saved.ok) << saved.value;
  // symlink_status looks at the link itself. A save that renamed a new file over the link would
  // leave a regular file here.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config.file())));
  EXPECT_EQ(vlq::settings::settings_from_file_text(TempConfig::read_file(real)).port, 9500);
  // 0640 reduced to the owner's bits is 0600.
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(folder_names(real.parent_path()), std::set<std::string>{"vlq-settings.json"});
}

TEST(SettingsStore, StartRemovesTemporariesLeftByInterruptedSaves) {
  TempConfig config;
  config.write("{}");
  // What marks a temporary is "settings.json." followed by exactly six letters or digits.
  const std::vector<std::string> stale = {"settings.json.a1B2c3", "settings.json.XXXXXX", "settings.json.000000"};
  // Near misses that must survive: a set-aside copy, three characters, another base name, and
  // seven characters.
  const std::vector<std::string> kept = {"settings.json.corrupt-1700000000000", "settings.json.abc", "other.json.a1B2c3",
                                         "settings.json.a1B2c3d"};
  for (const auto& name : stale) std::ofstream(config.folder() / name) << "{\"control\":{\"token\":\"secret\"}}";
  for (const auto& name : kept) std::ofstream(config.folder() / name) << "x";
  // The store itself is not needed. This load also gives "{}" its token, so its own temporary must
  // be gone as well.
  vlq::settings::load_settings();
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert("settings.json");
  EXPECT_EQ(folder_names(config.folder()), expected);
}

TEST(SettingsStore, AFirstStartThatCannotWriteLogsOneLineAndKeepsItsRecord) {
  TempConfig config;
  testing::internal::CaptureStderr();
  // The writer fails from the first call, so nothing reaches the disk and the new token exists in
  // memory only.
  auto store = vlq::settings::load_settings(
      [](const fs::path&, std::string_view) -> std::optional<std::string> { return "No space left on device"; });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vlq::settings::current_settings(*store).control.token.size(), 32u);
  // Record and cell must agree even when the write failed, or control requests would be checked
  // against a token the page does not show.
  EXPECT_EQ(store->control_token()->get(), vlq::settings::current_settings(*store).control.token);
  EXPECT_EQ(log,
            "[VLQSettings] settings.json could not be written (No space left on device); this run keeps its settings "
            "in memory and the next start makes a new control token\n");
}

}  // namespace
