#pragma once
// The plug-in's shared state and the update check: from the state and a call's options to the
// `Update` offered to the page (kept in the window's resource table) and its metadata.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/resources.h"
#include "core/json_util.h"
#include "updater/config.h"
#include "updater/errors.h"
#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/semver.h"

namespace vlq::updater {

// Whether a release is offered, given the current version and the release.
using VersionDecision = std::function<bool(const SemVer& current, const RemoteRelease& release)>;

// What the program may set when it registers the plug-in (this program sets nothing).
struct UpdaterPluginBuilder {
  HeaderList headers;
  std::vector<std::string> installer_args;
  std::optional<std::string> pubkey;
  std::optional<std::string> target;
  VersionDecision version_decision;
};

inline UpdaterPluginBuilder updater_builder_new() { return {}; }

// Fixed for the life of the process once the plug-in has started; only read afterwards.
struct UpdaterState {
  std::optional<std::string> target;
  Config config;
  HeaderList headers;
  VersionDecision version_decision;
};

// Reads `config_json` (the plug-in's configuration section), checks its endpoints and runs the
// setup step; the state, or the message that stops start-up.
std::variant<std::shared_ptr<const UpdaterState>, std::string> start_updater_plugin(const UpdaterPluginBuilder& builder,
                                                                                     std::string_view config_json);

// What the check takes from the running program.
struct AppFacts {
  std::string app_name;
  SemVer current_version;
  std::vector<std::string> args;  // the command line as recorded, program path first
  std::string exe_path;           // empty when unknown
  std::string exe_error;          // then: why
  std::string package_kind;       // empty: none
  std::function<void()> on_before_exit;
};

// An offered release, kept in the window's resource table until the page closes it.
struct Update : Resource {
  std::function<void()> on_before_exit;
  Config config;
  std::string app_name;
  std::string current_version;
  std::string target;
  std::string extract_path;
  std::string version;
  std::optional<DateTime> date;
  std::string download_url;
  std::optional<std::string> body;
  std::string signature;
  std::vector<std::string> installer_args;
  std::vector<std::string> current_exe_args;
  json raw_json;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  HeaderList headers;
};

// The options of one `check` call, as decoded.
struct CheckOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// The whole command after its arguments are decoded: the `UpdateMetadata` answer (the Update
// added to `resources`) or null, or the error.
Result<json> run_check(const UpdaterState& state, const AppFacts& facts, const CheckOptions& options,
                       ResourceTable& resources, const TransportOptions& transport = {});

}  // namespace vlq::updater
