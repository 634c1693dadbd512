#include "support/instant.h"

#include <time.h>

namespace geotally {

Instant Instant::now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Instant{now.tv_sec, static_cast<std::int32_t>(now.tv_nsec)};
}

bool isLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return lengths[month - 1];
}

// Howard Hinnant's days_from_civil: counts in 400-year eras that start on
// 1 March, so that the leap day falls at the end of the counting year.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

Instant instantFromCivil(std::int64_t year, int month, int day, int hour, int minute,
                         int second, std::int32_t nanoseconds) {
  const std::int64_t days = daysFromCivil(year, month, day);
  return Instant{days * 86400 + hour * 3600 + minute * 60 + second, nanoseconds};
}

}  // namespace geotally
