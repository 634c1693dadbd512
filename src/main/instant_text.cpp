/*
 * Formats an instant through the C library's UTC calendar conversion.
 */
#include "main/instant_text.h"

#include <time.h>

#include <cstdio>

namespace geotally {

std::string instantText(Instant instant) {
  const time_t seconds = instant.seconds;
  tm civil{};
  // The conversion fails when the year does not fit in an int; the plain count of seconds then
  // stands in.
  if (gmtime_r(&seconds, &civil) == nullptr) return std::to_string(instant.seconds) + " s";
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d",
                static_cast<long long>(civil.tm_year) + 1900, civil.tm_mon + 1, civil.tm_mday,
                civil.tm_hour, civil.tm_min, civil.tm_sec);
  return text;
}

}  // namespace geotally
