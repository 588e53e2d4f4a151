#pragma once
// Semantic versions (Semantic Versioning 2.0.0): strict parsing, the text form, and the order the
// update check uses, which also compares build metadata.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vlq::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // dot-separated identifiers, empty when none
};

// The version, or the parser's message. Nothing but the version may be in the text (no spaces,
// no leading v).
std::variant<SemVer, std::string> parse_semver(std::string_view text);

// major.minor.patch[-pre][+build]
std::string to_string(const SemVer& v);

// The order of the default version decision: numbers, then pre-release (a version without one is
// greater), then build metadata (a version without it is lower).
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

// True when `release` differs from `current` in any part, build metadata included.
bool allow_downgrades_comparator(const SemVer& current, const SemVer& release);

}  // namespace vlq::updater
