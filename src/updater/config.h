#pragma once
// The updater's configuration (the "updater" member of the compiled-in "plugins" section), how
// it is read, and the build's package kind.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"
#include "updater/errors.h"

namespace vlq::updater {

// How visible the installer is; its flags are chosen from this (install.cpp).
enum class WindowsUpdateInstallMode { BasicUi, Quiet, Passive };

struct WindowsConfig {
  std::vector<std::string> installer_args;  // appended after the installer's own arguments
  WindowsUpdateInstallMode install_mode = WindowsUpdateInstallMode::Passive;
};

struct Config {
  bool dangerous_insecure_transport_protocol = false;  // endpoints of any scheme are allowed
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::vector<std::string> endpoints;  // absolute URL texts, placeholders not yet filled in
  std::string pubkey;                  // base64 of a minisign public-key file
  std::optional<WindowsConfig> windows;
};

// Reads the configuration section; throws JsonReadError with the reader's message (a missing
// `pubkey`, a value of the wrong type, an endpoint that is not an absolute URL, an unknown
// install mode). Keys of other names are skipped.
Config parse_updater_config(const json& section);

// Success, or InsecureEndpoint for the first endpoint whose scheme is not https (unless
// `insecure_allowed` or the list is empty).
Status check_endpoints_https(const std::vector<std::string>& endpoints, bool insecure_allowed);

// The compiled-in configuration section (JSON text), written by the build.
std::string_view compiled_config_json();

// The build's package kind: "appimage", "deb", "rpm", or empty when the build records none.
std::string_view build_package_kind();

// The name of the install mode ("basicUi", "quiet", "passive").
std::string_view install_mode_name(WindowsUpdateInstallMode mode);

}  // namespace vlq::updater
