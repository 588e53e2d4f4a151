// Fuzz target: an update endpoint's answer as the check reads it: the body parsed as JSON, read
// as a release manifest, this installation's package looked up, and the release date written
// back as the update metadata gives it. Every outcome is a release or the reader's error; a
// release's version and date survive their own text forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/manifest.h"
#include "updater/rfc3339.h"
#include "updater/semver.h"

using namespace vlq::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const vlq::json document = vlq::json::parse(body, nullptr, false);
  if (document.is_discarded()) return 0;
  RemoteRelease release;
  try {
    release = deserialize_remote_release(document);
  } catch (const vlq::JsonReadError&) {
    return 0;
  }
  // The version's text reads back as the same version.
  const auto text = to_string(release.version);
  const auto again = parse_semver(text);
  if (!std::holds_alternative<SemVer>(again) || compare_versions(std::get<SemVer>(again), release.version) != 0) std::abort();
  if (release.pub_date) {
    if (auto written = format_rfc3339(*release.pub_date)) {
      const auto read = parse_rfc3339(*written);
      if (!std::holds_alternative<DateTime>(read) || format_rfc3339(std::get<DateTime>(read)) != written) std::abort();
    }
  }
  for (const auto& target : {std::optional<std::string>(), std::optional<std::string>("linux-x86_64")}) {
    for (const char* kind : {"", "deb"}) {
      auto found = find_release_target(release, target, "x86_64", kind);
      if (found && found.value().url.buffer().empty()) std::abort();
    }
  }
  return 0;
}
