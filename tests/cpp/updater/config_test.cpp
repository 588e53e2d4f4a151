// The updater's configuration reader, the https rule and the composed error texts.
#include <gtest/gtest.h>

#include "updater/check.h"
#include "updater/config.h"
#include "updater/errors.h"

namespace vlq::updater {
namespace {

// Turns the start result into one comparable text: the message if the variant holds a string, or
// the empty string if the plug-in started. The table below relies on that empty string as its mark
// for success.
std::string start_error(const std::string& section) {
  auto started = start_updater_plugin(updater_builder_new(), section);
  auto* message = std::get_if<std::string>(&started);
  return message ? *message : "";
}

TEST(UpdaterConfig, ReaderTable) {
  // A failure in the section carries this prefix, so the rows spell out just the part that
  // differs.
  const std::string reason = "the plug-in `updater` did not start: its configuration (plugins.updater) does not read: ";
  // Some rows pin more than their name says. In "https then http" the first endpoint is fine, so
  // the whole list must be examined. In "key in both forms" the top-level installMode of 1 raises
  // no type error; the clash is between the two spellings inside windows.
  const struct {
    const char* name;
    const char* section;
    std::string error;  // empty: starts
  } cases[] = {
      {"alternative keys", R"({"dangerous-insecure-transport-protocol": true, "dangerous-accept-invalid-certs": true,
          "endpoints": ["http://example.com/x"], "pubkey": "k", "windows": {"installer-args": ["-a"], "install-mode": "quiet"},
          "active": true, "dialog": false})", ""},
      {"missing pubkey", R"({"endpoints": []})", reason + "missing field `pubkey`"},
      {"http endpoint", R"({"endpoints": ["http://example.com/latest.json"], "pubkey": "k"})",
       reason + "The configured updater endpoint must use a secure protocol like `https`."},
      {"http endpoint allowed", R"({"endpoints": ["http://example.com/latest.json"], "pubkey": "k",
          "dangerousInsecureTransportProtocol": true})", ""},
      {"scheme in upper case", R"({"endpoints": ["HTTPS://example.com/latest.json"], "pubkey": "k"})", ""},
      {"https then http", R"({"endpoints": ["https://a.example/x", "http://b.example/x"], "pubkey": "k"})",
       reason + "The configured updater endpoint must use a secure protocol like `https`."},
      {"unknown install mode", R"({"pubkey": "k", "windows": {"installMode": "loud"}})",
       reason + "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
      {"no endpoints at all", R"({"pubkey": "k"})", ""},
      {"endpoint that is not a URL", R"({"endpoints": ["latest.json"], "pubkey": "k"})",
       reason + "relative URL without a base"},
      {"placeholders in an endpoint", R"({"endpoints": ["https://u.example/{{target}}/%7B%7Barch%7D%7D?v={{current_version}}"], "pubkey": "k"})", ""},
      {"wrong type", R"({"endpoints": "https://u.example/", "pubkey": "k"})", reason + "invalid type: string \"https://u.example/\", expected a sequence"},
      {"key in both forms", R"({"installMode": 1, "pubkey": "k", "windows": {"installMode": "quiet", "install-mode": "quiet"}})",
       reason + "duplicate field `installMode`"},
      {"section missing", "null", reason + "invalid type: null, expected struct Config"},
  };
  // The section goes in as text, so JSON parsing is part of what is tested; "null" is valid JSON
  // and fails later, as a wrong type.
  for (const auto& c : cases) EXPECT_EQ(start_error(c.section), c.error) << c.name;
}

TEST(UpdaterConfig, ReadValues) {
  // One of the three dangerous flags is set, in its hyphenated spelling, so a reader that mixed
  // the flags up would show in the next three expectations.
  const auto config = parse_updater_config(json::parse(
      R"({"dangerous-accept-invalid-hostnames": true, "endpoints": ["https://u.example/a"], "pubkey": "k",
          "windows": {"installer-args": ["-a", "b"]}})"));
  EXPECT_FALSE(config.dangerous_insecure_transport_protocol);
  EXPECT_FALSE(config.dangerous_accept_invalid_certs);
  EXPECT_TRUE(config.dangerous_accept_invalid_hostnames);
  // Fatal on purpose: the lines after it dereference windows, which is optional in the
  // configuration.
  ASSERT_TRUE(config.windows);
  // The windows object is present but names no install mode, so this is the default for a missing
  // key, not for a missing object.
  EXPECT_EQ(config.windows->install_mode, WindowsUpdateInstallMode::Passive);
  EXPECT_EQ(config.windows->installer_args, (std::vector<std::string>{"-a", "b"}));
  // Quiet differs from the default Passive, so this proves that the hyphenated key was read and
  // not skipped.
  EXPECT_EQ(parse_updater_config(json::parse(R"({"pubkey": "k", "windows": {"install-mode": "quiet"}})")).windows->install_mode,
            WindowsUpdateInstallMode::Quiet);
}

// The build's own configuration starts the plug-in with its one endpoint.
TEST(UpdaterConfig, CompiledConfigurationStarts) {
  auto started = start_updater_plugin(updater_builder_new(), compiled_config_json());
  // The message on the right is evaluated only when the assertion fails. That matters, because
  // std::get for the string would throw if the variant held the state.
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const UpdaterState>>(started)) << std::get<std::string>(started);
  // The reference stays valid because the variant in started keeps its shared pointer until the
  // end of the test.
  const auto& state = *std::get<std::shared_ptr<const UpdaterState>>(started);
  EXPECT_EQ(state.config.endpoints.size(), 1u);
  EXPECT_FALSE(state.config.pubkey.empty());
  ASSERT_TRUE(state.config.windows);
  EXPECT_EQ(state.config.windows->install_mode, WindowsUpdateInstallMode::Passive);
}

TEST(UpdaterErrors, ComposedTexts) {
  // The targets are printed as a bracketed list of quoted strings, in the order given.
  UpdaterError none = make_error(ErrorKind::NoFallbackPlatform);
  none.targets = {"linux-x86_64-deb", "linux-x86_64"};
  EXPECT_EQ(updater_error_text(none),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // Quotes and backslashes inside a target are escaped: the five characters a"b\c come out as
  // a\"b\\c between their quotes.
  none.targets = {"a\"b\\c"};
  EXPECT_EQ(updater_error_text(none),
            "None of the fallback platforms `[\"a\\\"b\\\\c\"]` were found in the response `platforms` object");
  EXPECT_EQ(updater_error_text(make_error(ErrorKind::PlatformNotFound, "beta")),
            "the platform `beta` was not found in the response `platforms` object");
  // The detail text is wrapped in backticks and nothing else is added.
  EXPECT_EQ(updater_error_text(make_error(ErrorKind::DownloadFailed, "Download request failed with status: 404 Not Found")),
            "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(updater_error_text(make_error(ErrorKind::NoEndpoints)), "Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace vlq::updater
