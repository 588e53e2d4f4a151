// Fuzz target: the small readers of remote update text, one input through each: semantic
// versions (and the order the check decides with), RFC 3339 dates, the manifest's version field,
// URLs with the download address policy, the endpoint placeholders and the version's encoding.
// Each answers a value or its message; a value survives its own text form; and the address
// policy lets through only https, or http to a loopback host when insecure transport is allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/rfc3339.h"
#include "updater/semver.h"
#include "updater/url.h"

using namespace vlq::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto v = parse_semver(text); std::holds_alternative<SemVer>(v)) {
    const auto& version = std::get<SemVer>(v);
    const auto again = parse_semver(to_string(version));
    if (!std::holds_alternative<SemVer>(again) || compare_versions(std::get<SemVer>(again), version) != 0) std::abort();
    if (allow_downgrades_comparator(version, version)) std::abort();
  }
  try {
    (void)parse_release_version(vlq::json(text));
  } catch (const vlq::JsonReadError&) {
  }

  if (auto t = parse_rfc3339(text); std::holds_alternative<DateTime>(t)) {
    if (auto written = format_rfc3339(std::get<DateTime>(t))) {
      const auto read = parse_rfc3339(*written);
      if (!std::holds_alternative<DateTime>(read) || format_rfc3339(std::get<DateTime>(read)) != written) std::abort();
    }
  }

  for (const bool loopback_http : {false, true}) {
    if (!allowed_request_url(text, loopback_http)) continue;
    auto parsed = parse_absolute_url(text);
    const auto* url = std::get_if<boost::urls::url>(&parsed);
    if (!url) std::abort();
    const bool https = url->scheme() == "https";
    if (!https && !(loopback_http && url->scheme() == "http" && is_loopback_host(*url))) std::abort();
  }
  const auto encoded = encode_version_text(text);
  for (char c : encoded) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 127 || c == '+') std::abort();
  }
  (void)fill_placeholders(text, PlaceholderValues{encoded, "linux", "x86_64", "deb"});
  return 0;
}
