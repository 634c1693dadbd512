#include "support/instant.h"

#include <time.h>

#include <cstdio>

namespace geotally {

Instant Instant::now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Instant{now.tv_sec, static_cast<std::int32_t>(now.tv_nsec)};
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return lengths[month - 1];
}

// Howard Hinnant's days_from_civil: counts in 400-year eras that start on
// 1 March, so that the leap day falls at the end of the counting year.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February belong to the counting year that began the March before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so the 399 makes it round down: year -1 falls in era -1, not
  // 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // The days before each month, counted from March as 0: 0, 31, 61, 92 and so on.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

Instant instantFromCivil(std::int64_t year, int month, int day, int hour, int minute, int second,
                         std::int32_t nanoseconds) {
  const std::int64_t days = daysFromCivil(year, month, day);
  return Instant{days * 86400 + hour * 3600 + minute * 60 + second, nanoseconds};
}

// The inverse of daysFromCivil, in the same eras.
CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day, 146096, which would otherwise give year 400 instead of 399.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula: day 30 gives 0, March, and day 31 gives 1, April.
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return CivilDate{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int32_t fractionNanoseconds(std::string_view digits) {
  std::int32_t nanoseconds = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    nanoseconds = nanoseconds * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  }
  return nanoseconds;
}

std::string formatInstant(Instant instant) {
  constexpr std::int64_t secondsPerDay = 86400;
  std::int64_t days = instant.seconds / secondsPerDay;
  std::int64_t secondOfDay = instant.seconds % secondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += secondsPerDay;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  char text[64];
  int length = std::snprintf(
      text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(date.year),
      date.month, date.day, static_cast<int>(secondOfDay / 3600),
      static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
  if (instant.nanoseconds != 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%09d",
                            static_cast<int>(instant.nanoseconds));
    while (text[length - 1] == '0') --length;
  }
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace geotally
