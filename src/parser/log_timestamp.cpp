/*
 * Turns the text of a log timestamp into an instant in one pass from left to right. Each scanner
 * method reads one piece at a shared position and moves past it, or returns false; a failed read
 * may leave the position partway, so nothing is read after one. The pieces are checked for form
 * first, then for range, and the offset is taken off last.
 */
#include "parser/log_timestamp.h"

#include <cstdint>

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

  bool digitAhead() const { return !atEnd() && isDigit(text_[position_]); }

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
    // "9:" gives 9 and "13:" gives 13; a third digit stays unread and fails the caller's skip of
    // ':'.
    if (digitAhead()) value = value * 10 + (text_[position_++] - '0');
    return true;
  }

  // Jan to Dec in any letter case, as 1 to 12.
  bool monthName(int& month) {
    // position_ never passes the size, so the subtraction can't wrap.
    if (text_.size() - position_ < 3) return false;
    std::uint32_t key = 0;
    for (int i = 0; i < 3; ++i) {
      const auto c = static_cast<unsigned char>(text_[position_ + i]);
      // Setting bit 0x20 turns 'J' into 'j' and keeps 'j'. No other character lands between 'a'
      // and 'z', so the check below lets only letters through.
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
    // Without a separator the fraction is zero and nothing is consumed; a separator with no digit
    // after it fails.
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

  // A sign and four digits, hours up to 24 and minutes up to 60, in seconds.
  bool offset(std::int64_t& seconds) {
    const bool east = skip('+');
    if (!east && !skip('-')) return false;
    int hours = 0, minutes = 0;
    if (!digits(2, hours) || !digits(2, minutes) || hours > 24 || minutes > 60) return false;
    // "-0700" gives -(7 * 3600) = -25200.
    seconds = (hours * 3600 + minutes * 60) * (east ? 1 : -1);
    return true;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<Instant> parseLogTimestamp(std::string_view text) {
  TimestampScanner scan(text);
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanoseconds = 0;
  std::int64_t offsetSeconds = 0;
  // The && chain stops at the first piece that doesn't fit, which keeps the reads in text order.
  const bool fits = scan.digits(2, day) && scan.skip('/') && scan.monthName(month) &&
                    scan.skip('/') && scan.digits(4, year) && scan.skip(':') &&
                    scan.oneOrTwoDigits(hour) && scan.skip(':') && scan.digits(2, minute) &&
                    scan.skip(':') && scan.digits(2, second) && scan.fraction(nanoseconds) &&
                    scan.blanks() && scan.offset(offsetSeconds) && scan.atEnd();
  // fits is tested first, so daysInMonth gets only a month from 1 to 12. A second of 60 is
  // refused.
  if (!fits || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  Instant instant = instantFromCivil(year, month, day, hour, minute, second, nanoseconds);
  // Local time is UTC plus the offset, so it is subtracted: 13:55:36 -0700 gains 25200 seconds and
  // becomes 20:55:36 UTC.
  instant.seconds -= offsetSeconds;
  return instant;
}

}  // namespace geotally
