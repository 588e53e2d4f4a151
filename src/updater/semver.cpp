/*
 * Parses, prints and orders semantic versions. A Parser walks the text once with a single cursor;
 * each of its steps either moves the cursor past what it accepted or fills in the error text that
 * run returns. Pre-release and build metadata are kept as dotted strings and split again only for
 * comparing. The ordering goes through major, minor, patch, pre-release and build metadata, and
 * the first difference decides. Since build metadata counts as well, two versions are equal only
 * if all five fields are the same.
 */
#include "updater/semver.h"

#include <algorithm>
#include <vector>

namespace vlq::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty text, so an empty identifier does not count as a number.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Names the character at the cursor, or the end of the input, for use at the start of a longer
// message.
std::string describe(std::string_view text, std::size_t at) {
  if (at >= text.size()) return "unexpected end of input";
  const char c = text[at];
  std::string shown = (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? "\\x" + std::to_string(c) : std::string(1, c);
  return "unexpected character '" + shown + "'";
}

// Serves for one parse: the cursor is never reset, and the text is only borrowed, so it must live
// until run returns.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::variant<SemVer, std::string> run() {
    if (text_.empty()) return std::string("empty string, expected a semver version");
    SemVer v;
    std::string error;
    if (!number(v.major, "major", error)) return error;
    if (!expect('.', "major", error)) return error;
    if (!number(v.minor, "minor", error)) return error;
    if (!expect('.', "minor", error)) return error;
    if (!number(v.patch, "patch", error)) return error;
    // The "-" is tested before the "+", so a "-" after the "+" belongs to the build metadata.
    // "1.2.3-rc.1+b-5" gives pre "rc.1" and build "b-5".
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
      if (!identifiers(v.pre, "pre-release", true, error)) return error;
    }
    if (at_ < text_.size() && text_[at_] == '+') {
      ++at_;
      if (!identifiers(v.build, "build metadata", false, error)) return error;
    }
    if (at_ != text_.size()) return describe(text_, at_) + " after the version";
    return v;
  }

 private:
  bool number(std::uint64_t& out, const char* part, std::string& error) {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    if (at_ == start) {
      error = describe(text_, at_) + " while parsing " + part + " version number";
      return false;
    }
    const auto digits = text_.substr(start, at_ - start);
    // A single "0" is valid, but "01" is not.
    if (digits.size() > 1 && digits[0] == '0') {
      error = std::string("invalid leading zero in ") + part + " version number";
      return false;
    }
    if (digits.size() > 19 || (digits.size() == 19 && digits > "9999999999999999999")) {
      error = std::string("value of ") + part + " version number exceeds u64::MAX";
      return false;
    }
    out = 0;
    for (char c : digits) out = out * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
  }

  bool expect(char c, const char* after, std::string& error) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    error = describe(text_, at_) + " after " + after + " version number, expected '.'";
    return false;
  }

  // Reads identifiers separated by dots up to the first character that fits neither. numeric_rules
  // is set for the pre-release only: there "01" is refused while "01a" passes, and build metadata
  // may hold "001".
  bool identifiers(std::string& out, const char* part, bool numeric_rules, std::string& error) {
    const std::size_t start = at_;
    for (;;) {
      const std::size_t ident_start = at_;
      while (at_ < text_.size() && is_ident_char(text_[at_])) ++at_;
      const auto ident = text_.substr(ident_start, at_ - ident_start);
      // Catches a bare "1.0.0-" as well as a doubled or final dot, as in "1.0.0-a..b".
      if (ident.empty()) {
        error = std::string("empty identifier segment in ") + part;
        return false;
      }
      if (numeric_rules && all_digits(ident) && ident.size() > 1 && ident[0] == '0') {
        error = std::string("invalid leading zero in ") + part + " identifier";
        return false;
      }
      if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        continue;
      }
      break;
    }
    // Starts after the "-" or "+", so the stored text has no separator and an empty field means
    // that the part was absent.
    out = std::string(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Answers at least one element, and for an empty text that one is empty; the comparers therefore
// handle empty parts before they split. The views point into s.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// A version without a pre-release ranks above one with it: 1.0.0-rc.1 comes before 1.0.0.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = all_digits(xs[i]), yn = all_digits(ys[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    // The parser refuses leading zeros here, so the longer number is the larger: "9" is below "10"
    // because 1 < 2. Comparing numbers by length also avoids overflow, however many digits they
    // have.
    if (xn && yn)
      o = xs[i].size() != ys[i].size() ? xs[i].size() <=> ys[i].size() : compare_bytes(xs[i], ys[i]);
    else if (xn != yn)
      o = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      o = compare_bytes(xs[i], ys[i]);
    if (o != 0) return o;
  }
  // All shared identifiers are equal, so the shorter list is lower: "alpha" comes before
  // "alpha.1".
  return xs.size() <=> ys.size();
}

// The opposite of compare_pre for an empty part: 1.0.0 is below 1.0.0+1.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  const auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = all_digits(xs[i]), yn = all_digits(ys[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (xn && yn) {
      // By value; of equal values the one with fewer leading zeros is lower.
      auto strip = [](std::string_view s) {
        const auto nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
      };
      // Leading zeros are possible here and would spoil a comparison by length, so they are
      // stripped first. "007" and "7" both become "7", and the original lengths 3 and 1 then put
      // "007" higher; "0" and "00" both become empty and are told apart in the same way.
      const auto xv = strip(xs[i]), yv = strip(ys[i]);
      o = xv.size() != yv.size() ? xv.size() <=> yv.size() : compare_bytes(xv, yv);
      if (o == 0) o = xs[i].size() <=> ys[i].size();
    } else if (xn != yn) {
      o = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = compare_bytes(xs[i], ys[i]);
    }
    if (o != 0) return o;
  }
  return xs.size() <=> ys.size();
}

}  // namespace

std::variant<SemVer, std::string> parse_semver(std::string_view text) { return Parser(text).run(); }

// The inverse of parse_semver: it puts back the "-" and "+" that the parser left out, and only for
// parts that are not empty.
std::string to_string(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  // Reached only when the three numbers are equal, so a pre-release never outweighs them:
  // 1.0.1-rc.1 is above 1.0.0.
  if (auto o = compare_pre(a.pre, b.pre); o != 0) return o;
  // SemVer precedence ignores build metadata; here it breaks the tie, so 1.0.0+2 is above 1.0.0+1.
  return compare_build(a.build, b.build);
}

// True for a difference in either direction: from 2.0.0, both 1.9.0 and 2.1.0 qualify, and so does
// 2.0.0+1. Only an identical version gives false.
bool allow_downgrades_comparator(const SemVer& current, const SemVer& release) {
  return current.major != release.major || current.minor != release.minor || current.patch != release.patch ||
         current.pre != release.pre || current.build != release.build;
}

}  // namespace vlq::updater
