/*
 * Converts between RFC 3339 text and DateTime. Parsing moves one cursor from left to right through
 * date, time, optional fraction and offset, and checks the calendar ranges only once the whole
 * text has been read. The fields keep the local time as written, with the offset beside them;
 * nothing is converted to UTC.
 */
#include "updater/rfc3339.h"

#include <cstdio>
#include <cstdlib>

namespace vlq::updater {
namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000, but 28 in
// 1900.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::variant<DateTime, std::string> parse_rfc3339(std::string_view s) {
  std::size_t at = 0;
  // Reads exactly count digits. On failure neither the cursor nor out changes, and the callers
  // choose their message by whether the cursor is at the end.
  auto digits = [&](int count, int& out) {
    if (at + static_cast<std::size_t>(count) > s.size()) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
      const char c = s[at + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    at += static_cast<std::size_t>(count);
    out = v;
    return true;
  };
  auto literal = [&](char c) {
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  };
  const std::string too_short = "premature end of input";
  const std::string bad = "input contains invalid characters";
  DateTime t;
  if (!digits(4, t.year) || !literal('-') || !digits(2, t.month) || !literal('-') || !digits(2, t.day))
    return at >= s.size() ? too_short : bad;
  if (at >= s.size()) return too_short;
  if (s[at] != 'T' && s[at] != 't' && s[at] != ' ') return bad;
  ++at;
  if (!digits(2, t.hour) || !literal(':') || !digits(2, t.minute) || !literal(':') || !digits(2, t.second))
    return at >= s.size() ? too_short : bad;
  if (literal('.')) {
    std::size_t count = 0;
    std::uint64_t nanos = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits after the ninth are read but dropped, so the value is cut off, not rounded.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint64_t>(s[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return at >= s.size() ? too_short : bad;
    // Scales to nanoseconds: ".5" gives 5 after one digit, and eight more steps make 500000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    t.nanosecond = static_cast<std::uint32_t>(nanos);
  }
  if (at >= s.size()) return too_short;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    const int sign = s[at] == '-' ? -1 : 1;
    ++at;
    int oh = 0, om = 0;
    if (!digits(2, oh) || !literal(':') || !digits(2, om)) return at >= s.size() ? too_short : bad;
    if (oh > 23 || om > 59) return std::string("input is out of range");
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    t.offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return bad;
  }
  if (at != s.size()) return std::string("trailing input");
  // The month is tested before days_in_month uses it as an index. A second of 60 is refused too.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59)
    return std::string("input is out of range");
  return t;
}

std::optional<std::string> format_rfc3339(const DateTime& t) {
  // Only the year and the offset are checked; the other fields are printed as they are.
  if (t.year < 0 || t.year > 9999) return std::nullopt;
  const int offset = std::abs(t.offset_seconds);
  if (offset >= 24 * 3600 || offset % 60 != 0) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string out = buf;
  if (t.nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 5000000 becomes "005000000" and then ".005".
    std::snprintf(buf, sizeof buf, "%09u", t.nanosecond);
    std::string fraction = buf;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  // A zero offset is written as "Z", also when it was parsed from "+00:00".
  if (t.offset_seconds == 0) {
    out += "Z";
  } else {
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
    out += buf;
  }
  return out;
}

}  // namespace vlq::updater
