#pragma once
// The release manifest an update endpoint answers, and the lookup of this installation's package
// in it.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/url/url.hpp>

#include "core/json_util.h"
#include "updater/errors.h"
#include "updater/rfc3339.h"
#include "updater/semver.h"

namespace vlq::updater {

struct ReleaseManifestPlatform {
  boost::urls::url url;
  std::string signature;  // base64 of a minisign signature file
};

struct RemoteRelease {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Dynamic: one package for every target; Static: one per target text (exact keys).
  std::variant<ReleaseManifestPlatform, std::map<std::string, ReleaseManifestPlatform>> data;
};

// The release, or throws JsonReadError with the reader's message.
RemoteRelease deserialize_remote_release(const json& document);

// The version of `version` (or `name`): every leading lower-case v dropped, then strict SemVer.
// Throws JsonReadError.
SemVer parse_release_version(const json& value);

// The candidate targets of this build: "linux-x86_64-<kind>" (when the build records a package
// kind), then "linux-x86_64".
std::vector<std::string> linux_target_candidates(std::string_view arch, std::string_view package_kind);

// The package of `target` when it is set (PlatformNotFound otherwise), else of the first
// candidate the release has (NoFallbackPlatform otherwise).
Result<ReleaseManifestPlatform> find_release_target(const RemoteRelease& release,
                                                    const std::optional<std::string>& target,
                                                    std::string_view arch, std::string_view package_kind);

}  // namespace vlq::updater
