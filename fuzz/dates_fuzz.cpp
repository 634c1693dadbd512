// Dates: arbitrary text through the --date-from reader and the access-log
// timestamp reader. Neither may crash; a failure's message must print as one
// line of ASCII (0x7F included); and every instant that either reader gives,
// written back out in both forms (its calendar date taken from the C
// library's gmtime_r), must read as the same instant.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "logformat/log_timestamp.h"
#include "main/date_option.h"
#include "support/instant.h"

namespace {

using geotally::Instant;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: '%.*s'\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

struct Civil {
  int year, month, day, hour, minute, second;
};

// The UTC calendar date and time of the instant's whole second, when its
// year has four digits.
std::optional<Civil> civilOf(const Instant& instant) {
  const time_t seconds = static_cast<time_t>(instant.seconds);
  tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return std::nullopt;
  const int year = parts.tm_year + 1900;
  if (year < 0 || year > 9999) return std::nullopt;
  return Civil{year, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::string asDateOption(const Civil& c, std::int32_t nanoseconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09d", c.year, c.month, c.day,
                c.hour, c.minute, c.second, static_cast<int>(nanoseconds));
  return text;
}

std::string asLogTimestamp(const Civil& c, std::int32_t nanoseconds) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d.%09d +0000", c.day,
                months[c.month - 1], c.year, c.hour, c.minute, c.second,
                static_cast<int>(nanoseconds));
  return text;
}

void checkRoundTrip(const Instant& instant, std::string_view original) {
  if (instant.nanoseconds < 0 || instant.nanoseconds > 999'999'999) {
    fail("nanoseconds out of range", original);
  }
  const std::optional<Civil> civil = civilOf(instant);
  if (!civil) return;  // a log offset moved it out of the four-digit years

  const std::string dateOption = asDateOption(*civil, instant.nanoseconds);
  const geotally::Result<Instant> again = geotally::parseStartTime(dateOption);
  if (!again || *again != instant) fail("date option does not read back", original);

  const std::string logTimestamp = asLogTimestamp(*civil, instant.nanoseconds);
  const std::optional<Instant> logged = geotally::parseLogTimestamp(logTimestamp);
  if (!logged || *logged != instant) fail("log timestamp does not read back", original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const geotally::Result<Instant> start = geotally::parseStartTime(text);
  if (start) {
    checkRoundTrip(*start, text);
  } else {
    for (unsigned char c : start.error().message()) {
      if (c < 0x20 || c > 0x7f) fail("date message is not one line of ASCII", text);
    }
  }

  if (const std::optional<Instant> logged = geotally::parseLogTimestamp(text)) {
    checkRoundTrip(*logged, text);
  }
  return 0;
}
