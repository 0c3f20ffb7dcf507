// RFC 3339 date-times ("2026-12-31T21:35:19Z", "2026-12-31T22:35:19.25+01:00"), read into a
// point in time that compares across zone offsets.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// Seconds since 1970-01-01T00:00:00Z, and the fraction of the second in nanoseconds.
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const UtcTime&) const = default;
};

// The time that text names, or none when text is not an RFC 3339 date-time: a four-digit
// year, a month, a day that the month has, "T" (or "t"), hours 00-23, minutes 00-59, seconds
// 00-60 (a leap second counts as the next second's start), an optional fraction of one or
// more digits (digits past the ninth are dropped), and "Z" (or "z") or an offset +hh:mm /
// -hh:mm. Nothing may come before or after it.
std::optional<UtcTime> parseRfc3339(std::string_view text);

}  // namespace vesk
