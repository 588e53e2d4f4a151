// Release manifests, versions, dates and the lookup of this installation's package.
#include <gtest/gtest.h>

#include "updater/manifest.h"
#include "updater/semver.h"

namespace vlq::updater {
namespace {

// Parses and reads the manifest and returns the message of a JsonReadError, or an empty string
// when it reads. An exception of another type passes through and fails the calling test.
std::string read_error(const std::string& text) {
  try {
    deserialize_remote_release(json::parse(text));
    return "";
  } catch (const JsonReadError& e) {
    return e.what();
  }
}

TEST(Manifest, ReadErrors) {
  // `name` stands in for `version`, which is why giving both counts as a duplicate. Leading
  // lower-case v's are dropped, even two of them, but an upper-case V is refused. The array form
  // gives the fields by position and needs all six, so five elements fail with their count. A null
  // `platforms` acts like an absent one, and the reader then asks for `url`.
  const struct {
    const char* name;
    const char* manifest;
    const char* error;  // empty: reads; otherwise a prefix of the message
  } cases[] = {
      {"v in front", R"({"version": "v1.2.0", "url": "https://u.example/p", "signature": "s"})", ""},
      {"two v in front", R"({"version": "vv1.2.0", "url": "https://u.example/p", "signature": "s"})", ""},
      {"name instead of version", R"({"name": "1.2.0", "url": "https://u.example/p", "signature": "s"})", ""},
      {"upper-case V", R"({"version": "V1.2.0", "url": "https://u.example/p", "signature": "s"})", "unexpected character 'V'"},
      {"no patch", R"({"version": "1.2", "url": "https://u.example/p", "signature": "s"})", "unexpected end of input"},
      {"space", R"({"version": "1.2.0 ", "url": "https://u.example/p", "signature": "s"})", "unexpected character ' '"},
      {"no version", R"({"url": "https://u.example/p", "signature": "s"})", "missing field `version`"},
      {"version and name", R"({"version": "1.2.0", "name": "1.2.0", "url": "https://u.example/p", "signature": "s"})",
       "duplicate field `version`"},
      {"version not a string", R"({"version": 1, "url": "https://u.example/p", "signature": "s"})",
       "invalid type: integer `1`, expected a string"},
      {"entry without url", R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"signature": "s"}}})", "missing field `url`"},
      {"entry without signature", R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://u.example/p"}}})",
       "missing field `signature`"},
      {"entry url not absolute", R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "/p", "signature": "s"}}})",
       "relative URL without a base"},
      {"top-level url bad beside platforms", R"({"version": "1.2.0", "url": "p", "platforms": {}})", "relative URL without a base"},
      {"date without time", R"({"version": "1.2.0", "pub_date": "2024-05-01", "url": "https://u.example/p", "signature": "s"})",
       "invalid value for `pub_date`: "},
      {"neither platforms nor url", R"({"version": "1.2.0"})", "the `url` field was not set on the updater response"},
      {"no url and no signature", R"({"version": "1.2.0", "platforms": null})", "the `url` field was not set"},
      {"url without signature", R"({"version": "1.2.0", "url": "https://u.example/p"})",
       "the `signature` field was not set on the updater response"},
      {"array form", R"(["1.2.0", null, null, null, "https://u.example/p", "s"])", ""},
      {"short array", R"(["1.2.0", null, null, null, "https://u.example/p"])", "invalid length 5"},
      {"other members skipped", R"({"version": "1.2.0", "x": 1, "platforms": {"linux-x86_64": {"url": "https://u.example/p", "signature": "s", "y": 2}}})", ""},
  };
  for (const auto& c : cases) {
    const std::string error = read_error(c.manifest);
    // An empty expectation needs its own branch, because every string starts with the empty string
    // and any error would pass the prefix check.
    if (*c.error == 0)
      EXPECT_EQ(error, "") << c.name;
    else
      EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
  }
}

TEST(Manifest, ReadValues) {
  const auto release = deserialize_remote_release(json::parse(
      R"({"version": "v1.2.0-beta.1+7", "notes": "n", "pub_date": "2024-05-01T12:00:00+02:00",
          "url": "https://u.example/p", "signature": "s"})"));
  // The leading v is gone after reading, while the pre-release and build parts come back
  // unchanged.
  EXPECT_EQ(to_string(release.version), "1.2.0-beta.1+7");
  EXPECT_EQ(release.notes, "n");
  ASSERT_TRUE(release.pub_date);
  // The offset is kept in seconds east of UTC: +02:00 is 2 * 3600 = 7200.
  EXPECT_EQ(release.pub_date->offset_seconds, 7200);
  // A null pub_date and a missing notes field both read as unset.
  const auto bare = deserialize_remote_release(json::parse(R"({"version": "1.2.0", "url": "https://u.example/p", "signature": "s", "pub_date": null})"));
  EXPECT_FALSE(bare.pub_date);
  EXPECT_FALSE(bare.notes);
}

// Returns "url signature" for the entry found, or "error: " and the message, so one string shows
// which entry was picked. The architecture is fixed at x86_64, and `target` and `kind` decide
// which platform keys are tried.
std::string lookup(const char* manifest, std::optional<std::string> target, std::string_view kind) {
  const auto release = deserialize_remote_release(json::parse(manifest));
  auto found = find_release_target(release, target, "x86_64", kind);
  if (!found) return "error: " + updater_error_text(found.error());
  return std::string(found.value().url.buffer()) + " " + found.value().signature;
}

TEST(Manifest, TargetLookup) {
  const char* both = R"({"version": "1.2.0", "platforms": {
      "linux-x86_64-deb": {"url": "https://u.example/deb", "signature": "d"},
      "linux-x86_64": {"url": "https://u.example/any", "signature": "a"}}})";
  const char* plain = R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": "https://u.example/any", "signature": "a"}}})";
  // Neither key may match: the package kind differs in the first, and the second differs only in
  // the case of its L.
  const char* other = R"({"version": "1.2.0", "platforms": {"linux-x86_64-rpm": {"url": "https://u.example/rpm", "signature": "r"},
      "Linux-x86_64": {"url": "https://u.example/case", "signature": "c"}}})";
  const char* single = R"({"version": "1.2.0", "url": "https://u.example/one", "signature": "o"})";
  // Without a target the keys are tried from the most specific down. For "deb" that is
  // linux-x86_64-deb and then linux-x86_64, so `both` gives its deb entry and `plain` falls back
  // to the general one. An empty kind leaves only linux-x86_64.
  EXPECT_EQ(lookup(both, std::nullopt, "deb"), "https://u.example/deb d");
  EXPECT_EQ(lookup(plain, std::nullopt, "deb"), "https://u.example/any a");
  EXPECT_EQ(lookup(both, std::nullopt, ""), "https://u.example/any a");
  EXPECT_EQ(lookup(other, std::nullopt, "deb"),
            "error: None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  EXPECT_EQ(lookup(other, std::nullopt, ""),
            "error: None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  // A manifest with a top-level url serves that package whatever target is asked for.
  EXPECT_EQ(lookup(single, std::string("beta"), "deb"), "https://u.example/one o");
  // A target named by the caller is looked up as it stands, with no fallback, so the error names
  // that one platform although linux-x86_64 is present.
  EXPECT_EQ(lookup(both, std::string("beta"), "deb"),
            "error: the platform `beta` was not found in the response `platforms` object");
  EXPECT_EQ(lookup(R"({"version": "1.2.0", "platforms": {}})", std::nullopt, ""),
            "error: None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

// std::get throws when parse_semver returned an error text, so a mistyped version in a table fails
// its test instead of being compared.
SemVer v(const char* text) { return std::get<SemVer>(parse_semver(text)); }

TEST(SemVer, OrderOfTheDefaultDecision) {
  // Numeric identifiers compare by value (10 is above 9) and rank below words (alpha.beta is above
  // alpha.1), and a longer list beats its own prefix. Build metadata counts too, although SemVer
  // precedence ignores it: 1.1.0+2 is above +1 and above no build at all. Equal values are settled
  // by leading zeros, so +01 is above +1, but value comes first, so +1 is above +00.
  const struct {
    const char* release;
    const char* current;
    bool offered;
  } cases[] = {
      {"1.2.0", "1.1.0", true},          {"1.1.0", "1.1.0", false},         {"1.1.0-beta.2", "1.1.0-beta.1", true},
      {"1.1.0-beta.1", "1.1.0", false},  {"1.1.0+2", "1.1.0+1", true},      {"1.1.0+2", "1.1.0", true},
      {"1.1.0-alpha.beta", "1.1.0-alpha.1", true}, {"1.1.0-alpha.1", "1.1.0-alpha", true},
      {"1.1.0-10", "1.1.0-9", true},     {"1.1.0+01", "1.1.0+1", true},     {"1.1.0+1", "1.1.0+00", true},
      {"1.1.0+00", "1.1.0+0", true},     {"1.1.0+10", "1.1.0+2", true},     {"1.1.0+a", "1.1.0+9", true},
      {"1.10.0", "1.9.0", true},         {"1.0.9", "1.1.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_versions(v(c.release), v(c.current)) > 0, c.offered) << c.release << " to " << c.current;
}

TEST(SemVer, DowngradeComparator) {
  EXPECT_TRUE(allow_downgrades_comparator(v("1.1.0"), v("1.0.9")));
  EXPECT_FALSE(allow_downgrades_comparator(v("1.1.0"), v("1.1.0")));
  // 1.1.0 sorts below 1.1.0+1 and above 1.1.0-rc.1, and both pairs are accepted. The comparator
  // asks whether the versions differ, not which is higher, and build metadata is enough of a
  // difference.
  EXPECT_TRUE(allow_downgrades_comparator(v("1.1.0"), v("1.1.0+1")));
  EXPECT_TRUE(allow_downgrades_comparator(v("1.1.0"), v("1.1.0-rc.1")));
}

TEST(SemVer, StrictSyntax) {
  // Leading zeros are refused in the core numbers and in numeric pre-release identifiers. The
  // accepted list below shows the limits of that rule: a lone 0 is fine, and build metadata may be
  // 001.
  for (const char* bad : {"01.0.0", "1.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b", "1.0.0 ", "", "1.0.0.0", "a.b.c"})
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_semver(bad))) << bad;
  for (const char* good : {"0.0.0", "1.0.0-0", "1.0.0-x-y.1", "1.0.0+001", "10.20.30-rc.1+build.5"})
    EXPECT_EQ(to_string(v(good)), good);
}

TEST(Rfc3339, InAndOut) {
  // Output is normalized: trailing zeros of the fraction go (.500 becomes .5), a zero offset
  // becomes Z, and lower-case t and z come back in upper case. 29 February is accepted for the
  // leap year 2024 and refused for 2023.
  const struct {
    const char* in;
    const char* out;  // nullptr: does not parse
  } cases[] = {
      {"2024-05-01T12:00:00.500+02:00", "2024-05-01T12:00:00.5+02:00"},
      {"2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.123456789-05:30", "2024-05-01T12:00:00.123456789-05:30"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-05-01", nullptr},
      {"2024-05-01T12:00:00", nullptr},
      {"2024-05-01T25:00:00Z", nullptr},
      {"2024-05-01T12:00:00+24:00", nullptr},
      {"2024-05-01T12:00:00Zjunk", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.in);
    if (!c.out) {
      EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << c.in;
      continue;
    }
    // The streamed std::get runs only if the assertion fails, when `parsed` does hold the error
    // text. On success it would throw.
    ASSERT_TRUE(std::holds_alternative<DateTime>(parsed)) << c.in << ": " << std::get<std::string>(parsed);
    EXPECT_EQ(format_rfc3339(std::get<DateTime>(parsed)), c.out) << c.in;
  }
  // A DateTime can hold values that RFC 3339 cannot write, and formatting must then give no
  // result. A year of 10000 needs five digits where the format has four.
  DateTime odd;
  odd.year = 10000;
  EXPECT_FALSE(format_rfc3339(odd));
  odd.year = 2024;
  // The year is valid again, so only the offset can cause the refusal. 3630 seconds is one hour
  // and 30 seconds, and the format has only hours and minutes.
  odd.offset_seconds = 3600 + 30;
  EXPECT_FALSE(format_rfc3339(odd));
}

}  // namespace
}  // namespace vlq::updater
