/*
 * Turns the plug-in's JSON section into a Config, throwing at the first value that is missing or
 * has the wrong type. All keys go through lookup, which accepts an alternative spelling where one
 * exists; keys that are never looked up are ignored. Whether the endpoints use https is a separate
 * step that returns a Status, to be run on the parsed list together with the parsed permission
 * flag.
 */
#include "updater/config.h"

#include <array>

#include "updater/url.h"
#include "updater_build.h"

namespace vlq::updater {
namespace {

struct Key {
  std::string_view name;
  std::string_view alternative;  // empty: none
};

// The value of a key given in either form; a key given in both forms is a duplicate.
const json* lookup(const json& object, Key key) {
  // The result points into the caller's object and is valid only while that object lives
  // unchanged. Null means the key is absent; a key given as JSON null is found, and its reader
  // decides what that means.
  const json* found = nullptr;
  if (auto it = object.find(std::string(key.name)); it != object.end()) found = &*it;
  if (!key.alternative.empty()) {
    if (auto it = object.find(std::string(key.alternative)); it != object.end()) {
      // Giving "installMode" and "install-mode" together is refused even if the values agree, so
      // neither has to take precedence.
      if (found) throw duplicate_field(key.name);
      found = &*it;
    }
  }
  return found;
}

// An absent key means false, so each dangerous setting stays off unless it is written out. A null
// is refused, not read as false.
bool read_bool(const json& object, Key key) {
  const json* v = lookup(object, key);
  if (!v) return false;
  if (!v->is_boolean()) throw invalid_type(*v, "a boolean");
  return v->get<bool>();
}

// One item that is not a string refuses the whole list; nothing is skipped or converted.
std::vector<std::string> read_strings(const json& v) {
  if (!v.is_array()) throw invalid_type(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) throw invalid_type(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

WindowsUpdateInstallMode read_mode(const json& v) {
  if (!v.is_string()) throw invalid_type(v, "a string");
  const auto& name = v.get_ref<const std::string&>();
  if (name == "basicUi") return WindowsUpdateInstallMode::BasicUi;
  if (name == "quiet") return WindowsUpdateInstallMode::Quiet;
  if (name == "passive") return WindowsUpdateInstallMode::Passive;
  throw JsonReadError("unknown variant `" + name + "`, expected one of `basicUi`, `quiet`, `passive`");
}

// Both members are optional, and an absent one keeps the default of the struct.
WindowsConfig read_windows(const json& v) {
  if (!v.is_object()) throw invalid_type(v, "struct WindowsConfig");
  WindowsConfig out;
  if (const json* args = lookup(v, {"installerArgs", "installer-args"})) out.installer_args = read_strings(*args);
  if (const json* mode = lookup(v, {"installMode", "install-mode"})) out.install_mode = read_mode(*mode);
  return out;
}

}  // namespace

Config parse_updater_config(const json& section) {
  if (!section.is_object()) throw invalid_type(section, "struct Config");
  Config config;
  config.dangerous_insecure_transport_protocol =
      read_bool(section, {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"});
  config.dangerous_accept_invalid_certs =
      read_bool(section, {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"});
  config.dangerous_accept_invalid_hostnames =
      read_bool(section, {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"});
  // A missing or empty list is accepted here and shows up only at a check, as NoEndpoints.
  if (const json* endpoints = lookup(section, {"endpoints", ""})) {
    config.endpoints = read_strings(*endpoints);
    // Placeholders are filled in per check; the text must be a URL with any values in them.
    const PlaceholderValues sample{"0.0.0", "linux", "x86_64", "unknown"};
    // Parsing with sample values makes a malformed endpoint stop the start-up instead of the first
    // check. The check parses again with the real values.
    for (const auto& endpoint : config.endpoints) {
      auto parsed = parse_absolute_url(fill_placeholders(endpoint, sample));
      if (auto* message = std::get_if<std::string>(&parsed)) throw JsonReadError(*message);
    }
  }
  const json* pubkey = lookup(section, {"pubkey", ""});
  // The only required key. It is needed even when the program supplies its own key, since that is
  // put in place after parsing.
  if (!pubkey) throw missing_field("pubkey");
  if (!pubkey->is_string()) throw invalid_type(*pubkey, "a string");
  config.pubkey = pubkey->get<std::string>();
  // Here null counts as absent, unlike for the other keys, and leaves the windows part empty.
  if (const json* windows = lookup(section, {"windows", ""}); windows && !windows->is_null())
    config.windows = read_windows(*windows);
  return config;
}

// With the permission flag set, no endpoint is looked at. Otherwise the first one that is not
// https fails the whole list, so a single plain http entry among several is enough to refuse it.
Status check_endpoints_https(const std::vector<std::string>& endpoints, bool insecure_allowed) {
  if (insecure_allowed || endpoints.empty()) return Done{};
  const PlaceholderValues sample{"0.0.0", "linux", "x86_64", "unknown"};
  for (const auto& endpoint : endpoints) {
    auto parsed = parse_absolute_url(fill_placeholders(endpoint, sample));
    const auto* url = std::get_if<boost::urls::url>(&parsed);
    // An endpoint that does not parse counts as insecure, so this function gives the right refusal
    // without relying on an earlier parse.
    if (!url || url->scheme() != "https") return make_error(ErrorKind::InsecureEndpoint);
  }
  return Done{};
}

std::string_view compiled_config_json() { return build::kUpdaterConfigJson; }

std::string_view build_package_kind() { return build::kPackageKind; }

std::string_view install_mode_name(WindowsUpdateInstallMode mode) {
  switch (mode) {
    case WindowsUpdateInstallMode::BasicUi:
      return "basicUi";
    case WindowsUpdateInstallMode::Quiet:
      return "quiet";
    case WindowsUpdateInstallMode::Passive:
      return "passive";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "passive";
}

}  // namespace vlq::updater
