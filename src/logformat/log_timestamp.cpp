#include "logformat/log_timestamp.h"

#include <cstdint>

#include "support/decimal.h"

namespace geotally {

namespace {

// A cursor over the timestamp text; every read checks the bounds itself.
class TimestampScanner {
 public:
  explicit TimestampScanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return position_ == text_.size(); }

  bool skip(char expected) {
    if (atEnd() || text_[position_] != expected) return false;
    ++position_;
    return true;
  }

  bool digitAhead() const { return !atEnd() && isAsciiDigit(text_[position_]); }

  // Exactly `count` digits.
  bool digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (!digitAhead()) return false;
      value = value * 10 + (text_[position_++] - '0');
    }
    return true;
  }

  // One digit, or two when two follow.
  bool oneOrTwoDigits(int& value) {
    if (!digits(1, value)) return false;
    if (digitAhead()) value = value * 10 + (text_[position_++] - '0');
    return true;
  }

  // Jan to Dec in any letter case, as 1 to 12.
  bool monthName(int& month) {
    if (text_.size() - position_ < 3) return false;
    std::uint32_t key = 0;
    for (int i = 0; i < 3; ++i) {
      const auto c = static_cast<unsigned char>(text_[position_ + i]);
      const auto lower = static_cast<unsigned char>(c | 0x20);
      if (lower < 'a' || lower > 'z') return false;
      key = key << 8 | lower;
    }
    static constexpr char names[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    for (int m = 0; m < 12; ++m) {
      const char* name = names + 3 * m;
      const std::uint32_t candidate = static_cast<std::uint32_t>(name[0]) << 16 |
                                      static_cast<std::uint32_t>(name[1]) << 8 |
                                      static_cast<std::uint32_t>(name[2]);
      if (key == candidate) {
        month = m + 1;
        position_ += 3;
        return true;
      }
    }
    return false;
  }

  // After '.' or ',', one or more digits; the first nine count.
  bool fraction(std::int32_t& nanoseconds) {
    nanoseconds = 0;
    if (!skip('.') && !skip(',')) return true;
    if (!digitAhead()) return false;
    const std::size_t first = position_;
    while (digitAhead()) ++position_;
    nanoseconds = fractionNanoseconds(text_.substr(first, position_ - first));
    return true;
  }

  bool blanks() {
    if (!skip(' ')) return false;
    while (skip(' ')) {
    }
    return true;
  }

  // A sign and four digits, hours up to 24 and minutes up to 60, in seconds;
  // with colonAllowed, a ':' may stand between hours and minutes.
  bool offset(std::int64_t& seconds, bool colonAllowed = false) {
    const bool east = skip('+');
    if (!east && !skip('-')) return false;
    int hours = 0, minutes = 0;
    if (!digits(2, hours)) return false;
    if (colonAllowed) skip(':');
    if (!digits(2, minutes) || hours > 24 || minutes > 60) return false;
    seconds = (hours * 3600 + minutes * 60) * (east ? 1 : -1);
    return true;
  }

  // One or more digits, as a number of at most 18 of them.
  bool number(std::int64_t& value) {
    value = 0;
    if (!digitAhead()) return false;
    for (int count = 0; digitAhead(); ++count) {
      if (count == 18) return false;
      value = value * 10 + (text_[position_++] - '0');
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// A written date and time of day, before its offset is taken off.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanoseconds = 0;
};

// The instant of a written time whose offset from UTC is offsetSeconds, or
// nothing for a date or a time of day that does not exist.
std::optional<Instant> civilInstant(const CivilTime& t, std::int64_t offsetSeconds) {
  if (t.day < 1 || t.day > daysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 ||
      t.second > 59) {
    return std::nullopt;
  }
  Instant instant =
      instantFromCivil(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanoseconds);
  instant.seconds -= offsetSeconds;
  return instant;
}

}  // namespace

std::optional<Instant> parseLogTimestamp(std::string_view text) {
  TimestampScanner scan(text);
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanoseconds = 0;
  std::int64_t offsetSeconds = 0;
  const bool fits = scan.digits(2, day) && scan.skip('/') && scan.monthName(month) &&
                    scan.skip('/') && scan.digits(4, year) && scan.skip(':') &&
                    scan.oneOrTwoDigits(hour) && scan.skip(':') && scan.digits(2, minute) &&
                    scan.skip(':') && scan.digits(2, second) && scan.fraction(nanoseconds) &&
                    scan.blanks() && scan.offset(offsetSeconds) && scan.atEnd();
  if (!fits) return std::nullopt;
  return civilInstant({year, month, day, hour, minute, second, nanoseconds}, offsetSeconds);
}

std::optional<Instant> parseIsoTimestamp(std::string_view text) {
  TimestampScanner scan(text);
  CivilTime time;
  std::int64_t offsetSeconds = 0;
  const bool fits =
      scan.digits(4, time.year) && scan.skip('-') && scan.digits(2, time.month) && scan.skip('-') &&
      scan.digits(2, time.day) && (scan.skip('T') || scan.skip(' ')) && scan.digits(2, time.hour) &&
      scan.skip(':') && scan.digits(2, time.minute) && scan.skip(':') &&
      scan.digits(2, time.second) && scan.fraction(time.nanoseconds) &&
      (scan.skip('Z') || scan.offset(offsetSeconds, /*colonAllowed=*/true)) && scan.atEnd();
  if (!fits || time.month < 1 || time.month > 12) return std::nullopt;
  return civilInstant(time, offsetSeconds);
}

std::optional<Instant> parseEpochTimestamp(std::string_view text, EpochUnit unit) {
  TimestampScanner scan(text);
  std::int64_t count = 0;
  std::int32_t nanoseconds = 0;
  if (!scan.number(count)) return std::nullopt;
  if (unit == EpochUnit::seconds && !scan.fraction(nanoseconds)) return std::nullopt;
  if (!scan.atEnd()) return std::nullopt;
  switch (unit) {
    case EpochUnit::seconds:
      return Instant{count, nanoseconds};
    case EpochUnit::milliseconds:
      return Instant{count / 1000, static_cast<std::int32_t>(count % 1000 * 1000000)};
    case EpochUnit::microseconds:
      return Instant{count / 1000000, static_cast<std::int32_t>(count % 1000000 * 1000)};
  }
  return std::nullopt;
}

std::optional<Instant> parseTimestamp(TimeForm form, std::string_view text) {
  switch (form) {
    case TimeForm::logTimestamp:
      return parseLogTimestamp(text);
    case TimeForm::iso8601:
      return parseIsoTimestamp(text);
    case TimeForm::epochSeconds:
      return parseEpochTimestamp(text, EpochUnit::seconds);
    case TimeForm::epochMilliseconds:
      return parseEpochTimestamp(text, EpochUnit::milliseconds);
    case TimeForm::epochMicroseconds:
      return parseEpochTimestamp(text, EpochUnit::microseconds);
    case TimeForm::anyForm:
      break;
  }
  // Told apart by their first bytes: "2000-", "10/Oct", or digits alone.
  if (text.size() > 4 && text[4] == '-') return parseIsoTimestamp(text);
  if (text.size() > 2 && text[2] == '/') return parseLogTimestamp(text);
  return parseEpochTimestamp(text, EpochUnit::seconds);
}

namespace {

// Where the two digits of seconds begin: after the third colon of a log
// timestamp, the second of an ISO 8601 one; npos for a count since the epoch.
std::size_t secondsAt(TimeForm form, std::string_view text) {
  if (form == TimeForm::anyForm) {
    if (text.size() > 4 && text[4] == '-') form = TimeForm::iso8601;
    if (text.size() > 2 && text[2] == '/') form = TimeForm::logTimestamp;
  }
  int colons = 0;
  switch (form) {
    case TimeForm::logTimestamp:
      colons = 3;
      break;
    case TimeForm::iso8601:
      colons = 2;
      break;
    default:
      return std::string_view::npos;
  }
  std::size_t at = 0;
  for (int i = 0; i < colons; ++i) {
    at = text.find(':', at);
    if (at == std::string_view::npos) return at;
    ++at;
  }
  return at;
}

int twoDigits(std::string_view text, std::size_t at) {
  const char tens = text[at];
  const char ones = text[at + 1];
  if (!isAsciiDigit(tens) || !isAsciiDigit(ones)) return -1;
  return (tens - '0') * 10 + (ones - '0');
}

}  // namespace

std::optional<Instant> shiftedSeconds(TimeForm form, std::string_view earlierText, Instant earlier,
                                      std::string_view text) {
  if (text.size() != earlierText.size()) return std::nullopt;
  // The seconds stand at the same place in both once everything before
  // them is the same.
  const std::size_t at = secondsAt(form, earlierText);
  if (at == std::string_view::npos || at + 2 > text.size()) return std::nullopt;
  if (text.substr(0, at) != earlierText.substr(0, at) ||
      text.substr(at + 2) != earlierText.substr(at + 2)) {
    return std::nullopt;
  }
  const int seconds = twoDigits(text, at);
  const int earlierSeconds = twoDigits(earlierText, at);
  if (seconds < 0 || seconds > 59 || earlierSeconds < 0) return std::nullopt;
  earlier.seconds += seconds - earlierSeconds;
  return earlier;
}

}  // namespace geotally
