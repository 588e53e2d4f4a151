/*
 * Turns a JSON document into a RemoteRelease and then picks one package out of it. The reader
 * first gathers pointers to the six members, whether they came by name or by position, and then
 * converts them in a fixed order, so the first bad member decides the error. Reading failures are
 * thrown, while a missing package is reported through the Result of the lookup. The variant in
 * RemoteRelease::data joins the two halves: the reader chooses its alternative, and package_of
 * tells the alternatives apart again.
 */
#include "updater/manifest.h"

#include <array>

#include "updater/url.h"

namespace vlq::updater {
namespace {

// An absent member and a JSON null both give nullopt; any other non-string is an error, not a
// missing value.
std::optional<std::string> opt_string(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw invalid_type(*v, "a string");
  return v->get<std::string>();
}

// An empty string does not count as unset here: it still goes to the URL parser.
std::optional<boost::urls::url> opt_url(const json* v) {
  auto text = opt_string(v);
  if (!text) return std::nullopt;
  auto parsed = parse_absolute_url(*text);
  if (auto* message = std::get_if<std::string>(&parsed)) throw JsonReadError(*message);
  return std::get<boost::urls::url>(std::move(parsed));
}

ReleaseManifestPlatform read_platform(const json& v) {
  const json* url = nullptr;
  const json* signature = nullptr;
  if (v.is_object()) {
    if (auto it = v.find("url"); it != v.end()) url = &*it;
    if (auto it = v.find("signature"); it != v.end()) signature = &*it;
  } else if (v.is_array()) {
    if (v.size() != 2) throw invalid_length(v.size(), "struct ReleaseManifestPlatform with 2 elements");
    url = &v[0];
    signature = &v[1];
  } else {
    throw invalid_type(v, "struct ReleaseManifestPlatform");
  }
  if (!url) throw missing_field("url");
  // A null pointer means an absent member, whereas a JSON null is present and fails here as the
  // wrong type. Only strings pass this point, so opt_url below cannot answer nullopt and its
  // result can be dereferenced.
  if (!url->is_string()) throw invalid_type(*url, "a string");
  if (!signature) throw missing_field("signature");
  if (!signature->is_string()) throw invalid_type(*signature, "a string");
  return {*opt_url(url), signature->get<std::string>()};
}

}  // namespace

SemVer parse_release_version(const json& value) {
  if (!value.is_string()) throw invalid_type(value, "a string");
  std::string_view text = value.get_ref<const std::string&>();
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto parsed = parse_semver(text);
  if (auto* message = std::get_if<std::string>(&parsed)) throw JsonReadError(*message);
  return std::get<SemVer>(std::move(parsed));
}

RemoteRelease deserialize_remote_release(const json& document) {
  // The six members, by name or by position.
  std::array<const json*, 6> members{};  // version, notes, pub_date, platforms, url, signature
  if (document.is_object()) {
    static constexpr std::array<const char*, 6> kNames{"version", "notes", "pub_date", "platforms", "url", "signature"};
    for (std::size_t i = 0; i < kNames.size(); ++i)
      if (auto it = document.find(kNames[i]); it != document.end()) members[i] = &*it;
    // In an object, "name" can stand in for "version". Having both is refused, even when their
    // values are equal.
    if (auto it = document.find("name"); it != document.end()) {
      if (members[0]) throw duplicate_field("version");
      members[0] = &*it;
    }
  } else if (document.is_array()) {
    // Position alone gives the meaning here, so all six elements are needed; an optional one that
    // is unused can be null.
    if (document.size() != 6) throw invalid_length(document.size(), "struct InnerRemoteRelease with 6 elements");
    for (std::size_t i = 0; i < 6; ++i) members[i] = &document[i];
  } else {
    throw invalid_type(document, "struct InnerRemoteRelease");
  }

  if (!members[0]) throw missing_field("version");
  RemoteRelease release;
  release.version = parse_release_version(*members[0]);
  release.notes = opt_string(members[1]);
  // Only the type is checked here. The date text is parsed after url and signature were read, so a
  // bad url is reported before a bad date.
  const auto pub_date = opt_string(members[2]);
  std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
  // A null counts as absent, but an empty object does not: it selects the map form, in which no
  // target is found. One malformed entry rejects the whole release, even if it belongs to another
  // target.
  if (members[3] && !members[3]->is_null()) {
    if (!members[3]->is_object()) throw invalid_type(*members[3], "a map");
    platforms.emplace();
    for (const auto& [target, entry] : members[3]->items()) platforms->emplace(target, read_platform(entry));
  }
  // Read even when platforms is given, so a malformed top-level url rejects both forms.
  const auto url = opt_url(members[4]);
  const auto signature = opt_string(members[5]);

  if (pub_date) {
    auto parsed = parse_rfc3339(*pub_date);
    if (auto* message = std::get_if<std::string>(&parsed))
      throw JsonReadError("invalid value for `pub_date`: " + *message);
    release.pub_date = std::get<DateTime>(parsed);
  }
  if (platforms) {
    release.data = std::move(*platforms);
  } else {
    if (!url) throw JsonReadError("the `url` field was not set on the updater response");
    if (!signature) throw JsonReadError("the `signature` field was not set on the updater response");
    release.data = ReleaseManifestPlatform{*url, *signature};
  }
  return release;
}

std::vector<std::string> linux_target_candidates(std::string_view arch, std::string_view package_kind) {
  std::vector<std::string> out;
  const std::string base = "linux-" + std::string(arch);
  if (!package_kind.empty()) out.push_back(base + "-" + std::string(package_kind));
  out.push_back(base);
  return out;
}

namespace {

// A single package matches whatever target is asked for. The pointer leads into release, so it
// must not outlive it.
const ReleaseManifestPlatform* package_of(const RemoteRelease& release, const std::string& target) {
  if (const auto* single = std::get_if<ReleaseManifestPlatform>(&release.data)) return single;
  const auto& platforms = std::get<std::map<std::string, ReleaseManifestPlatform>>(release.data);
  auto it = platforms.find(target);
  return it == platforms.end() ? nullptr : &it->second;
}

}  // namespace

Result<ReleaseManifestPlatform> find_release_target(const RemoteRelease& release,
                                                    const std::optional<std::string>& target,
                                                    std::string_view arch, std::string_view package_kind) {
  // An explicit target has no fallback: when its key is missing, the candidates are not tried.
  if (target) {
    if (const auto* package = package_of(release, *target)) return *package;
    return make_error(ErrorKind::PlatformNotFound, *target);
  }
  // For "x86_64" and "deb" the keys are "linux-x86_64-deb", then "linux-x86_64", so the package of
  // the kind wins when both exist.
  const auto candidates = linux_target_candidates(arch, package_kind);
  for (const auto& candidate : candidates)
    if (const auto* package = package_of(release, candidate)) return *package;
  UpdaterError error = make_error(ErrorKind::NoFallbackPlatform);
  error.targets = candidates;
  return error;
}

}  // namespace vlq::updater
