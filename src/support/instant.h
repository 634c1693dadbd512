#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace geotally {

// A point in time to the nanosecond, as seconds and nanoseconds since
// 1970-01-01T00:00:00Z. Covers every year from 0000 to 9999 (and far beyond),
// which 64-bit nanoseconds alone would not.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999

  friend auto operator<=>(const Instant&, const Instant&) = default;

  // The real-time clock.
  static Instant now();
};

// The Gregorian calendar, extended backwards before its introduction.
bool isLeapYear(std::int64_t year);
int daysInMonth(std::int64_t year, int month);  // month 1 to 12

// Days from 1970-01-01 to the given date (negative before it).
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

// The calendar date of a day count since 1970-01-01: the inverse of
// daysFromCivil.
struct CivilDate {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};
CivilDate civilFromDays(std::int64_t days);

// The instant of a UTC calendar date and time of day.
Instant instantFromCivil(std::int64_t year, int month, int day, int hour, int minute, int second,
                         std::int32_t nanoseconds);

// The nanoseconds that the digits of a fraction of a second stand for: the
// first nine count, later ones are dropped (the value is truncated), and
// fewer are scaled, so "5" is half a second. digits holds only '0' to '9'.
std::int32_t fractionNanoseconds(std::string_view digits);

// The instant as UTC text in the form the date options take,
// "2006-01-02T15:04:05", with a fraction of a second only when it has one
// (".5", not ".500000000").
std::string formatInstant(Instant instant);

// The earlier and the later of two instants that may be unknown; an
// unknown one gives way to a known one.
inline std::optional<Instant> earlier(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a || !b) return a ? a : b;
  return std::min(*a, *b);
}
inline std::optional<Instant> later(std::optional<Instant> a, std::optional<Instant> b) {
  if (!a || !b) return a ? a : b;
  return std::max(*a, *b);
}

}  // namespace geotally
