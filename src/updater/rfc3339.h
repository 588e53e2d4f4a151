#pragma once
// RFC 3339 date-times with their offset: parsing, and the text form of the update metadata.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vlq::updater {

struct DateTime {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

// The date-time, or the parser's message. "2024-05-01T12:00:00.5+02:00", "…Z"; a space or a
// lower-case t and z are accepted as RFC 3339 allows.
std::variant<DateTime, std::string> parse_rfc3339(std::string_view text);

// YYYY-MM-DDTHH:MM:SS[.fraction without trailing zeros](Z|±HH:MM); nullopt for a year outside
// 0..9999, an offset of 24 hours or more, or an offset with seconds.
std::optional<std::string> format_rfc3339(const DateTime& t);

}  // namespace vlq::updater
