// The installer hand-off: package classification, ZIP extraction with its refusals, the
// installer's argv, and a refused launch that leaves the program as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <thread>

#include "updater/archive.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/platform.h"
#include "updater_test_util.h"

// POSIX leaves this declaration to the program. The stale-folder test passes it to posix_spawn, so
// the installer it starts inherits this process's environment.
extern char** environ;

namespace vlq::updater {
namespace {

namespace fs = std::filesystem;
using test::read_file;

TEST(Install, Classification) {
  // Rows with zero bytes give their length, since a plain literal would end at the first NUL.
  // "\x7f" stands apart from "ELF" because E is a hex digit and would be read as part of the
  // escape.
  const struct {
    std::string bytes;
    const char* result;
  } cases[] = {
      {"", "invalid updater binary format"},
      {"#", "invalid updater binary format"},
      {std::string("PK\x03", 3), "invalid updater binary format"},
      {std::string("PK\x03\x05\0\0\0\0", 8), "invalid updater binary format"},
      {std::string("PK\x03\x04", 4), "zip"},
      {std::string("PK\x05\x06", 4), "zip"},
      {std::string("PK\x07\x08", 4), "zip"},
      {std::string("PK00PK\x03\x04", 8), "zip"},
      {std::string("\x7f" "ELF\x02\x01", 6), "executable"},
      {"#!", "executable"},
      {"MZ", "invalid updater binary format"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    auto r = classify_package(c.bytes);
    // Folds the three outcomes into one string for the table: the error text, "zip", or
    // "executable" for any other format that was accepted.
    const std::string got = !r ? updater_error_text(r.error()) : r.value() == PackageFormat::Zip ? "zip" : "executable";
    EXPECT_EQ(got, c.result) << testing::PrintToString(c.bytes);
  }
}

TEST(Install, InstallerArgv) {
  Update u;
  // The first element is the program's own path and does not reach the installer. "a b" must stay
  // one element, since the result is an argument vector and not a command line to be split again.
  u.current_exe_args = {"/opt/vlq-library/vlq-library", "--minimized", "a b"};
  EXPECT_EQ(installer_argv(u, "/tmp/i"),
            (std::vector<std::string>{"/tmp/i", "/P", "/R", "/UPDATE", "/ARGS", "--minimized", "a b"}));
  // Quiet mode replaces /P with /S and keeps /R. "--extra" is set both in the Windows config and
  // in installer_args, yet must appear once. The program's arguments hold only its path here, so
  // they add nothing after /ARGS.
  u.config.windows = WindowsConfig{{"--extra"}, WindowsUpdateInstallMode::Quiet};
  u.installer_args = {"--extra"};
  u.current_exe_args = {"/opt/vlq-library/vlq-library"};
  EXPECT_EQ(installer_argv(u, "/tmp/i"), (std::vector<std::string>{"/tmp/i", "/S", "/R", "/UPDATE", "/ARGS", "--extra"}));
  // BasicUi has no mode flag and also drops /R, so the vector goes straight from the installer
  // path to /UPDATE.
  u.config.windows->install_mode = WindowsUpdateInstallMode::BasicUi;
  EXPECT_EQ(installer_argv(u, "/tmp/i"), (std::vector<std::string>{"/tmp/i", "/UPDATE", "/ARGS", "--extra"}));
}

// The zip fixtures are built once for the suite and only read by the tests. Each test gets its own
// sandbox, because googletest makes a new fixture object per test, so extracted files never carry
// over.
class Archives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder is made when the suite starts and removed in
    // TearDownTestSuite, not during static initialization and exit.
    fixtures = new test::TempDir();
    if (!test::run(std::string(VLQ_PYTHON) + " '" + VLQ_UPDATER_TEST_DIR + "/make_zip.py' '" + fixtures->path() + "'"))
      throw std::runtime_error("make_zip.py failed");
  }
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }
  // The result of extracting a fixture into a fresh folder inside `sandbox`.
  std::string extract(const std::string& name, ArchiveLimits limits = {}) {
    // The "out-" prefix is what outside() uses to skip extraction folders, so the two must change
    // together. The folder lies directly in the sandbox, so an entry named `../x` would land at
    // sandbox/x, where outside() sees it.
    const std::string folder = sandbox / ("out-" + name);
    fs::create_directory(folder);
    // Success gives the path of the chosen installer and failure the error text, so callers can
    // compare both as plain strings.
    auto r = extract_installer(read_file(*fixtures / name), folder, limits);
    return r ? r.value() : updater_error_text(r.error());
  }
  // Every path under the sandbox except the extraction folders' own contents.
  std::vector<std::string> outside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(sandbox.path()))
      if (!e.path().filename().string().starts_with("out-")) out.push_back(e.path().string());
    return out;
  }

  static inline test::TempDir* fixtures = nullptr;
  test::TempDir sandbox;
};

TEST_F(Archives, Refusals) {
  // Messages are compared by their start, so the absolute entry's name is checked only up to its
  // slash. extract() is called without limits here, so the default ArchiveLimits apply: 1000
  // entries and 536870912 bytes, which is 512 * 1024 * 1024.
  const struct {
    const char* zip;
    const char* error_start;
  } cases[] = {
      {"traversal.zip", "the archive's entry `../x` may not be extracted"},
      {"absolute.zip", "the archive's entry `/"},
      {"symlink.zip", "the archive's entry `link` is not a regular file or folder"},
      {"fifo.zip", "the archive's entry `pipe` is not a regular file or folder"},
      {"backslash.zip", "the archive's entry `a\\b` may not be extracted"},
      {"many.zip", "the archive holds more than 1000 entries"},
      {"bomb.zip", "the archive unpacks to more than 536870912 bytes"},
      {"nested.zip", "binary for the current target not found in the archive"},
  };
  for (const auto& c : cases) {
    const std::string got = extract(c.zip);
    EXPECT_TRUE(got.starts_with(c.error_start)) << c.zip << ": " << got;
  }
  EXPECT_EQ(outside(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(*fixtures / "abs-x"));
  EXPECT_FALSE(fs::exists(sandbox / "x"));
}

// A refused package removes everything its attempt wrote: the partial file of a zip bomb, the
// folders of a refused or installer-less archive.
TEST_F(Archives, RefusedPackagesLeaveNothingBehind) {
  test::TempDir tmp;
  // TempDir asks temp_directory_path for its place, which reads TMPDIR, so `tmp` is made before
  // the variable changes. From here on install_update's temporary files land in a folder that can
  // be listed in full.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  Update update;
  update.app_name = "Velquist Vuzaroz";
  update.version = "1.2.0";
  for (const char* zip : {"bomb.zip", "traversal.zip", "nested.zip", "many.zip"}) {
    const auto error = updater_error_text(install_update(update, read_file(*fixtures / zip)));
    EXPECT_FALSE(error.empty()) << zip;
    std::vector<std::string> left;
    // The listing is taken after each archive, so a leftover is reported with the first archive
    // that caused it, and by its full path.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << zip << ": " << error;
  }
  // The environment belongs to the whole process. A TMPDIR left set would point later TempDir
  // objects at a folder that is removed when this test ends.
  unsetenv("TMPDIR");
}

TEST_F(Archives, FirstInstallerByNameIsChosenAndMadeExecutable) {
  const std::string folder = sandbox / "out-two.zip";
  EXPECT_EQ(extract("two.zip"), folder + "/a-installer");
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/a-installer").c_str(), &st), 0);
  // The mask drops the file-type bits from st_mode. What remains must be read, write and execute
  // for the owner alone. The other files of the archive are unpacked too, including those in
  // subfolders.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(folder + "/docs/readme"), "read me");
  EXPECT_EQ(read_file(folder + "/notes.txt"), "notes");
}

// A refused launch: no clean-up, its update folder removed, both resources still valid.
TEST(Install, RefusedLaunchLeavesTheProgramAsItWas) {
  ResourceTable resources;
  int cleanups = 0;
  // Both payloads begin like an executable, so they pass classification and fail only at the
  // launch. The script exists but its interpreter does not (errno 2, ENOENT), and the other has
  // the ELF magic without a loadable program behind it (errno 8, ENOEXEC).
  const struct {
    std::string bytes;
    const char* error_start;
  } cases[] = {
      {"#!/nonexistent/interpreter\n", "Could not start the update installer (errno 2: "},
      {std::string("\x7f" "ELF", 4) + "not a real program", "Could not start the update installer (errno 8: "},
  };
  test::TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  for (const auto& c : cases) {
    auto update = std::make_shared<Update>();
    update->app_name = "Velquist Vuzaroz";
    update->version = "1.2.0";
    // This clean-up would empty the table. The two lookups after install_update therefore show
    // that it did not run, and the counter confirms it over both cases.
    update->on_before_exit = [&] {
      ++cleanups;
      resources.clear();
    };
    const auto update_rid = resources.add(update);
    const auto bytes_rid = resources.add(std::make_shared<DownloadedBytes>(c.bytes));
    const auto error = updater_error_text(install_update(*update, c.bytes));
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    // The system's own description of the errno stands between the two compared ends, so its
    // wording is left unchecked.
    EXPECT_TRUE(error.ends_with(").")) << error;
    EXPECT_TRUE(resources.get<Update>(update_rid));
    EXPECT_TRUE(resources.get<DownloadedBytes>(bytes_rid));
  }
  EXPECT_EQ(cleanups, 0);
  // Nothing of the refused attempts stays in the temporary folder.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  unsetenv("TMPDIR");
}

TEST(Install, UpdateFolderNames) {
  const std::string app = "Velquist Vuzaroz";
  // The second version holds a dash of its own, so the version cannot be taken to end at the first
  // dash after the app name.
  for (const char* name : {"Velquist Vuzaroz-1.2.0-updater-aB3xY9", "Velquist Vuzaroz-1.2.0-beta.1+7-updater-000000"})
    EXPECT_TRUE(is_update_folder_name(name, app)) << name;
  // The refused names have, in turn, a two-part version, a suffix of five and of seven characters,
  // a dot in the suffix, another app, no dash after the app, an empty version, an empty suffix,
  // and nothing at all.
  for (const char* name : {"Velquist Vuzaroz-1.2-updater-aB3xY9", "Velquist Vuzaroz-1.2.0-updater-aB3xY", "Velquist Vuzaroz-1.2.0-updater-aB3xY9z",
                           "Velquist Vuzaroz-1.2.0-updater-aB3x.9", "Other-1.2.0-updater-aB3xY9", "Velquist Vuzaroz1.2.0-updater-aB3xY9",
                           "Velquist Vuzaroz--updater-aB3xY9", "Velquist Vuzaroz-1.2.0-updater-", ""})
    EXPECT_FALSE(is_update_folder_name(name, app)) << name;
}

// At start the folders of earlier attempts go: those of our own pattern, old enough and used by
// no running process. A folder whose installer still runs stays, and so does anything else.
TEST(Install, StaleUpdateFoldersAreRemovedAtStart) {
  test::TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  // Builds a folder with a nested file, later used to prove that it was left whole, and an
  // installer script that loops until it is killed.
  const auto make = [&](const std::string& name, bool old) {
    const std::string folder = tmp / name;
    fs::create_directories(folder + "/sub");
    test::write_file(folder + "/sub/file", "x");
    test::write_file(folder + "/installer", "#!/bin/sh\nwhile :; do sleep 0.1; done\n");
    fs::permissions(folder + "/installer", fs::perms::owner_all);
    if (old) {
      // The age is set last because creating entries in a folder renews its modification time.
      const auto when = fs::file_time_type::clock::now() - std::chrono::hours(2);
      fs::last_write_time(folder, when);
    }
    return folder;
  };
  const std::string stale = make("Velquist Vuzaroz-1.1.1-updater-abc123", true);
  const std::string stale_beta = make("Velquist Vuzaroz-1.2.0-beta.1-updater-ZZ99zz", true);
  const std::string fresh = make("Velquist Vuzaroz-1.1.1-updater-def456", false);
  // Starts out young and is aged only after its installer has been spawned. From then on its
  // running process is all that sets it apart from the stale folders.
  const std::string running = make("Velquist Vuzaroz-1.1.2-updater-ghi789", false);
  const std::string foreign = make("Other App-1.1.1-updater-abc123", true);
  const std::string unversioned = make("Velquist Vuzaroz-latest-updater-abc123", true);
  const std::string target = make("kept-target", true);
  // The link's name fits the pattern and its target is old. Both must survive, so the removal may
  // neither delete the link nor follow it into the target.
  fs::create_directory_symlink(target, tmp / "Velquist Vuzaroz-1.0.0-updater-link00");

  // The installer of `running` is still at work.
  const std::string installer_path = running + "/installer";
  char* installer_argv[] = {const_cast<char*>(installer_path.c_str()), nullptr};
  pid_t installer = 0;
  ASSERT_EQ(posix_spawn(&installer, installer_path.c_str(), nullptr, nullptr, installer_argv, environ), 0);
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(running, when);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Asks for the paths anew on each call. The slash after the folder name keeps a sibling whose
  // name merely begins the same way from matching.
  auto in_use = [&] {
    for (const auto& p : paths_in_use())
      if (p.starts_with(running + "/")) return true;
    return false;
  };
  while (!in_use() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Without a visible running installer the removal below would prove nothing about folders in
  // use, so the test stops here.
  ASSERT_TRUE(in_use());

  auto removed = remove_stale_update_folders("Velquist Vuzaroz");
  // Directory order is unspecified, so the result is sorted. 1.1.1 comes before 1.2.0-beta.1,
  // which is the order of the expected list.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{stale, stale_beta}));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_beta));
  // Looks for the nested file and not just the folder, so a folder that was emptied but not
  // removed would also fail.
  for (const auto& kept : {fresh, running, foreign, unversioned, target}) EXPECT_TRUE(fs::exists(kept + "/sub/file")) << kept;
  EXPECT_TRUE(fs::is_symlink(tmp / "Velquist Vuzaroz-1.0.0-updater-link00"));

  // Once its installer has ended, its folder goes too.
  ::kill(installer, SIGTERM);
  ::waitpid(installer, nullptr, 0);
  const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (in_use() && std::chrono::steady_clock::now() < ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // `fresh` fits the pattern as well but is still too young, so only `running` is reported.
  EXPECT_EQ(remove_stale_update_folders("Velquist Vuzaroz"), std::vector<std::string>{running});
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vlq::updater

namespace vlq::updater {
namespace {

// The real hand-off in a child program: the installer starts detached with its argv, the
// clean-up runs, and the program ends with exit code 0.
TEST(Install, LaunchEndsTheProgramWithZero) {
  // A successful hand-off ends the calling process, so it is run in a child and not in the test
  // program itself.
  test::TempDir tmp;
  const std::string record = tmp / "argv.txt";
  // The script writes one argument per line to a .part file and then renames it. The wait below
  // looks only for the final name, so it cannot read a half-written record.
  test::write_file(tmp / "package", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".part' && mv '" + record +
                                        ".part' '" + record + "'\n");
  const std::string command = "VLQ_TEST_PACKAGE='" + (tmp / "package") + "' TMPDIR='" + tmp.path() + "' '" +
                              VLQ_INSTALL_CHILD + "' --minimized 'two words' </dev/null";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_TRUE(child);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, child)) output += buffer;
  // pclose returns a wait status and not an exit code, hence WIFEXITED before WEXITSTATUS. The
  // child returns 3 whenever install_update comes back, so 0 means that the call never returned.
  const int status = pclose(child);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output, "clean-up: resources dropped\n");
  // The installer runs on after the child has ended, so its record may appear later than the
  // child's exit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // "$@" leaves out the script's own path, so the record starts at /P. "two words" on a single
  // line shows that the argument was not split on its way.
  EXPECT_EQ(read_file(record), "/P\n/R\n/UPDATE\n/ARGS\n--minimized\ntwo words\n");
}

}  // namespace
}  // namespace vlq::updater
