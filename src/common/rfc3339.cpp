#include "common/rfc3339.h"

namespace vesk {
namespace {

// The number that the count digits at text[at] spell, or -1 when one of them is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool isLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146097 + doe - 719468;
}

}  // namespace

std::optional<UtcTime> parseRfc3339(std::string_view t) {
  const int year = digits(t, 0, 4);
  const int month = digits(t, 5, 2);
  const int day = digits(t, 8, 2);
  const int hour = digits(t, 11, 2);
  const int minute = digits(t, 14, 2);
  const int second = digits(t, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
      t[16] != ':' || day > daysInMonth(year, month)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::uint32_t nanos = 0;
  if (i < t.size() && t[i] == '.') {
    const std::size_t start = ++i;
    std::uint32_t scale = 100'000'000;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      nanos += static_cast<std::uint32_t>(t[i] - '0') * scale;
      scale /= 10;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= t.size()) return std::nullopt;
  int offsetMinutes = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    if (i + 1 != t.size()) return std::nullopt;
  } else if (t[i] == '+' || t[i] == '-') {
    const int oh = digits(t, i + 1, 2);
    const int om = digits(t, i + 4, 2);
    if (i + 6 != t.size() || t[i + 3] != ':' || oh < 0 || oh > 23 || om < 0 || om > 59) {
      return std::nullopt;
    }
    offsetMinutes = (oh * 60 + om) * (t[i] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t local =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return UtcTime{local - std::int64_t{offsetMinutes} * 60, nanos};
}

}  // namespace vesk
