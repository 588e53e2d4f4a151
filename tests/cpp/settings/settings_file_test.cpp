// settings.json as start-up meets it: files that must be refused (and kept aside), oddities that
// must load, and the exact form the writers produce.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <regex>
#include <vector>

#include "settings/settings.h"
#include "settings/settings_store.h"
#include "temp_config.h"

namespace vlq::settings {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// Settings. With it a failed comparison prints the record as indented JSON instead of a dump of
// its raw bytes.
void PrintTo(const Settings& s, std::ostream* os) { *os << settings_to_pretty(s); }
}  // namespace vlq::settings

namespace {

namespace fs = std::filesystem;
using vlq::json;
using vlq::settings::Settings;
using vlq::test::TempConfig;

// regex_match has to cover the whole string, so 31 or 33 digits, upper-case hex and an empty token
// all fail.
bool is_token(const std::string& t) { return std::regex_match(t, std::regex("[0-9a-f]{32}")); }

// Gives the set-aside files in the order the directory yields them, which is unspecified. The
// iterator throws if the folder does not exist, so call this after the folder has been made.
std::vector<fs::path> corrupt_copies(const TempConfig& config) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(config.folder())) {
    if (entry.path().filename().string().starts_with("settings.json.corrupt-")) out.push_back(entry.path());
  }
  return out;
}

TEST(SettingsFile, RefusedFilesFallBackToDefaultsAndAreKeptAside) {
  // 200 nested arrays inside the outer object: balanced and otherwise valid JSON, so the depth
  // alone can be the ground for refusal.
  const std::string deep = "{\"current\":" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark before the value at line 1 column 1"},
      {"port out of range", R"({"port": 70000})", "invalid value: integer `70000`, expected u16"},
      {"port as text (text values are not logged)", R"({"port": "9007"})", "invalid type: string, expected u16"},
      {"switch as number", R"({"server_enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {"fade length with fraction", R"({"audio": {"fade_in_ms": 280.0}})",
       "invalid type: floating point `280.0`, expected u32"},
      {"negative fade length", R"({"audio": {"fade_in_ms": -1}})", "invalid value: integer `-1`, expected u32"},
      {"null token", R"({"control": {"token": null}})", "invalid type: null, expected a string"},
      {"null audio", R"({"audio": null})", "invalid type: null, expected struct AudioSettings"},
      {"profile without params", R"({"profiles": [{"id": "a", "overlay": "vinyl", "name": "n"}]})",
       "missing field `params`"},
      {"profile with numeric id", R"({"profiles": [{"id": 7, "overlay": "vinyl", "name": "n", "params": {}}]})",
       "invalid type: integer `7`, expected a string"},
      {"profiles as object", R"({"profiles": {}})", "invalid type: map, expected a sequence"},
      {"record as text", R"("a\"b")", "invalid type: string, expected struct Settings"},
      {"duplicate member", "{\"port\": 9007,\n \"port\": 9008}", "duplicate field `port`"},
      {"duplicate member in a free object", R"({"current": {"vinyl": {"accent": "", "accent": "#fff"}}})",
       "duplicate field `accent`"},
      {"array form too long", "[true, 9007, [], {}, {}, {}, 1]", "invalid length 7, expected fewer elements in array"},
      {"trailing text", "{}\n x", "invalid JSON at line 2 column 2"},
      {"two values", "{} {}", "invalid JSON at line 1 column 4"},
      {"invalid UTF-8", "{\"current\": {\"a\": \"\xff\"}}", "invalid JSON at line 1 column 20"},
      {"empty file", "", "invalid JSON at line 1 column 1"},
      {"nesting too deep", deep, "recursion limit exceeded"},
      {"number too large for a double", R"({"port": 1e999})", "number overflow parsing '1e999'"},
  };
  // A new TempConfig per case gives each text its own folder, so a copy kept for one case cannot
  // be counted in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfig config;
    config.write(c.text);

    // The capture spans the load alone. It must be ended by GetCapturedStderr before the next
    // round starts another, since GoogleTest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    auto store = vlq::settings::load_settings();
    const std::string log = testing::internal::GetCapturedStderr();

    Settings loaded = vlq::settings::current_settings(*store);
    EXPECT_TRUE(is_token(loaded.control.token));
    Settings expected;
    // The token is drawn at random, so the loaded one is copied over once its form has been
    // checked. The comparison then covers the remaining members against their defaults.
    expected.control.token = loaded.control.token;
    EXPECT_EQ(loaded, expected);

    // The unreadable file is kept byte for byte; a fresh file holds the defaults and the token.
    const auto copies = corrupt_copies(config);
    // ASSERT rather than EXPECT, because copies[0] is read next and would be out of range for an
    // empty list.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(TempConfig::read_file(copies[0]), c.text);
    EXPECT_EQ(config.read(), vlq::settings::settings_to_pretty(loaded));
    // Comparing the whole capture also proves that nothing else was logged. For the port given as
    // text the reason names only the type, so the value 9007 must not show up here.
    EXPECT_EQ(log, "[VLQSettings] settings.json could not be read (" + c.reason + "); kept it as " +
                       copies[0].filename().string() + " and started with the default settings\n");
  }
}

TEST(SettingsFile, OdditiesLoad) {
  struct Case {
    const char* name;
    std::string text;
    // Edits a default record in place, so a case names only the members in which its file differs
    // from the defaults; an empty function means the file loads as pure defaults.
    std::function<void(Settings&)> expect;  // changes from the default record
  };
  // Null is accepted for current, output_device and a profile's params, which can hold it. In the
  // refused cases above, null for audio or the token is an error.
  const std::vector<Case> cases = {
      {"empty object", "{}", [](Settings&) {}},
      {"whitespace around the value", " \t\r\n{}\r\n\t ", [](Settings&) {}},
      {"partial audio", R"({"audio": {"volume": 1}})", [](Settings& s) { s.audio.volume = 1.0; }},
      {"null current", R"({"current": null})", [](Settings& s) { s.current = nullptr; }},
      {"null and missing output device", R"({"audio": {"output_device": null}})", [](Settings&) {}},
      {"unknown members at every level",
       R"({"theme": "dark", "audio": {"eq": [1, 2], "volume": 0.5}, "control": {"x": null, "enabled": false},
           "profiles": [{"id": "v-1", "overlay": "vinyl", "name": "Mine", "params": null, "extra": 1}]})",
       [](Settings& s) {
         // The unknown eq, x, theme and extra are skipped without disturbing the known members
         // beside them.
         s.audio.volume = 0.5;
         s.control.enabled = false;
         s.profiles = {{"v-1", "vinyl", "Mine", nullptr}};
       }},
      {"array form with trailing members absent", R"([false, 8123, [["t-1", "ticker", "T", {"popup": 5}]], null])",
       [](Settings& s) {
         // Array elements are taken by position in the order the members are written:
         // server_enabled, port, profiles, current. The absent audio and control keep their
         // defaults, and the inner array fills id, overlay, name and params in the same way.
         s.server_enabled = false;
         s.port = 8123;
         s.profiles = {{"t-1", "ticker", "T", json{{"popup", 5}}}};
         s.current = nullptr;
       }},
      {"audio in array form", R"({"audio": [2.5, 1]})",
       [](Settings& s) {
         // Two elements fill the first two audio members, and the integer 1 is accepted for the
         // floating-point volume.
         s.audio.crossfade_duration = 2.5;
         s.audio.volume = 1.0;
       }},
      {"largest values", R"({"port": 65535, "audio": {"fade_out_ms": 4294967295, "season_intensity": 1e300}})",
       [](Settings& s) {
         // 65535 and 4294967295 are the upper ends of u16 and u32; one more would no longer fit.
         // 1e300 is still a finite double, unlike the refused 1e999.
         s.port = 65535;
         s.audio.fade_out_ms = 4294967295u;
         s.audio.season_intensity = 1e300;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfig config;
    config.write(c.text);
    // The store is a temporary that lives until the end of this statement; loaded is a record of
    // its own, so it can be used afterwards.
    Settings loaded = vlq::settings::current_settings(*vlq::settings::load_settings());
    Settings expected;
    c.expect(expected);
    expected.control.token = loaded.control.token;  // none of these files holds a token
    EXPECT_TRUE(is_token(loaded.control.token));
    EXPECT_EQ(loaded, expected);
    // The file got the token and lost what the record does not hold.
    EXPECT_EQ(config.read(), vlq::settings::settings_to_pretty(loaded));
    // Being rewritten for the token must not be treated like being unreadable: no copy is set
    // aside.
    EXPECT_TRUE(corrupt_copies(config).empty());
  }
}

TEST(SettingsFile, DefaultRecordHasTheFileAndReplyForms) {
  Settings s;
  // A fixed token makes the complete output predictable.
  s.control.token = "0123456789abcdef0123456789abcdef";
  // Pins member order, two-space indentation, the missing final newline, and that whole
  // floating-point values keep their fraction: 3.0 and 1.0, not 3 and 1.
  EXPECT_EQ(vlq::settings::settings_to_pretty(s),
            "{\n"
            "  \"server_enabled\": true,\n"
            "  \"port\": 9007,\n"
            "  \"profiles\": [],\n"
            "  \"current\": {},\n"
            "  \"audio\": {\n"
            "    \"crossfade_duration\": 3.0,\n"
            "    \"volume\": 0.3,\n"
            "    \"fade_out_ms\": 220,\n"
            "    \"fade_in_ms\": 280,\n"
            "    \"output_device\": null,\n"
            "    \"disable_visualizer\": false,\n"
            "    \"disable_vinyl\": false,\n"
            "    \"playlist_shuffle\": true,\n"
            "    \"compact_mode\": false,\n"
            "    \"season_art_off\": false,\n"
            "    \"season_fx_off\": false,\n"
            "    \"season_intensity\": 1.0\n"
            "  },\n"
            "  \"control\": {\n"
            "    \"enabled\": true,\n"
            "    \"token\": \"0123456789abcdef0123456789abcdef\"\n"
            "  }\n"
            "}");
  // Same members in the same order as the file form, without any whitespace between them.
  EXPECT_EQ(vlq::settings::settings_to_compact(s),
            R"({"server_enabled":true,"port":9007,"profiles":[],"current":{},"audio":{"crossfade_duration":3.0,)"
            R"("volume":0.3,"fade_out_ms":220,"fade_in_ms":280,"output_device":null,"disable_visualizer":false,)"
            R"("disable_vinyl":false,"playlist_shuffle":true,"compact_mode":false,"season_art_off":false,)"
            R"("season_fx_off":false,"season_intensity":1.0},"control":{"enabled":true,)"
            R"("token":"0123456789abcdef0123456789abcdef"}})");
}

TEST(SettingsFile, WrittenFileReadsBackByteForByte) {
  Settings s;
  s.server_enabled = false;
  s.port = 1024;
  // Covers non-ASCII text, quotes that need escaping, an empty name, and params both as an object
  // and as null.
  s.profiles = {{"vinyl-lx3k9", "vinyl", "Bühne \"2\" <b>", json{{"accent", "#ff0080"}, {"popup", 0}}},
                {"ticker-lx3ka", "ticker", "", nullptr}};
  // Keys are deliberately out of order here, and the control character U+0001 has to be escaped
  // again on writing, as JSON forbids it raw inside a string.
  s.current = json::parse(R"({"vinyl": {"showGenre": true, "accent": "", "hideOnPause": false, "popup": 12},
                              "ticker": {"nested": [1, 2.5, -3, {"z": null, "a": "\u0001"}]}})");
  // 0.1 has no exact binary form, so the text must carry enough digits to read back as the same
  // double.
  s.audio.crossfade_duration = 0.1;
  s.audio.volume = 1;
  s.audio.fade_out_ms = 0;
  s.audio.output_device = "Speakers (USB) — ✓";
  s.audio.season_intensity = 1.6;
  s.audio.disable_visualizer = s.audio.disable_vinyl = true;
  s.control = {false, "9f86d081884c7d659a2feaa0c55ad015"};

  const std::string text = vlq::settings::settings_to_pretty(s);
  const Settings back = vlq::settings::settings_from_file_text(text);
  EXPECT_EQ(back, s);
  // Equal records alone would not show a drift in the text; writing the re-read record must give
  // the same bytes.
  EXPECT_EQ(vlq::settings::settings_to_pretty(back), text);
  // Free objects are held in ascending key order, whatever order they came in.
  EXPECT_NE(text.find(R"("accent": "",)" "\n" R"(      "hideOnPause": false,)"), std::string::npos) << text;

  // A readable file with a token is used as it stands and never rewritten at start.
  TempConfig config;
  config.write(text);
  int writes = 0;
  // This writer stores nothing and reports success by returning nullopt, so a rewrite at start
  // would show in the counter.
  auto store = vlq::settings::load_settings([&](const fs::path&, std::string_view) -> std::optional<std::string> {
    ++writes;
    return std::nullopt;
  });
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(vlq::settings::current_settings(*store), s);
  EXPECT_EQ(config.read(), text);
}

}  // namespace
