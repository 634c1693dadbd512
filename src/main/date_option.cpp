#include "main/date_option.h"

#include <cstdint>
#include <optional>
#include <string>

#include "support/decimal.h"
#include "support/quoted_text.h"

namespace geotally {

namespace {

// Serves only as text in messages. The accepted form is the chain in read(), whose element texts
// ("2006", "01" and so on) are pieces of this layout and have to stay in step with it.
constexpr std::string_view kDateLayout = "2006-01-02T15:04:05";

// Walks the value left to right; the first part that does not fit stops it
// with the message for that part.
class StartTimeReader {
 public:
  explicit StartTimeReader(std::string_view value) : value_(value) {}

  // For one call per object: position_ is set to 0 only at construction, and a failure moves
  // error_ out.
  Result<Instant> read();

 private:
  std::string_view rest() const { return value_.substr(position_); }

  // Each step returns false, with error_ set, when the text does not fit.
  bool separator(char expected);
  // A field of `minimum` to `maximum` digits; `element` names it in messages.
  bool number(int minimum, int maximum, std::string_view element, int& result);
  bool inRange(int value, int low, int high, std::string_view field);
  std::int32_t fraction();

  Error cannotParse(std::string_view rest, std::string_view element) const;
  Error failure(std::string_view what) const;

  std::string_view value_;
  std::size_t position_ = 0;
  std::optional<Error> error_;
};

Result<Instant> StartTimeReader::read() {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const bool fits = number(4, 4, "2006", year) && separator('-') && number(2, 2, "01", month) &&
                    inRange(month, 1, 12, "month") && separator('-') && number(2, 2, "02", day) &&
                    separator('T') && number(1, 2, "15", hour) && inRange(hour, 0, 23, "hour") &&
                    separator(':') && number(2, 2, "04", minute) &&
                    inRange(minute, 0, 59, "minute") && separator(':') &&
                    number(2, 2, "05", second) && inRange(second, 0, 59, "second");
  if (!fits) return std::unexpected(std::move(*error_));
  const std::int32_t nanoseconds = fraction();
  if (position_ != value_.size()) {
    return std::unexpected(failure(": extra text: " + quoteForMessage(rest())));
  }
  // The day is checked last so that text left over is reported first.
  if (day < 1 || day > daysInMonth(year, month)) {
    return std::unexpected(failure(": day out of range"));
  }
  return instantFromCivil(year, month, day, hour, minute, second, nanoseconds);
}

bool StartTimeReader::separator(char expected) {
  if (position_ < value_.size() && value_[position_] == expected) {
    ++position_;
    return true;
  }
  // The one-character view points at the parameter, so it must not be kept beyond this call.
  error_ = cannotParse(rest(), std::string_view(&expected, 1));
  return false;
}

bool StartTimeReader::number(int minimum, int maximum, std::string_view element, int& result) {
  const std::size_t start = position_;
  int digits = 0;
  result = 0;
  while (digits < maximum && position_ < value_.size() && isAsciiDigit(value_[position_])) {
    result = result * 10 + (value_[position_] - '0');
    ++position_;
    ++digits;
  }
  if (digits >= minimum) return true;
  error_ = cannotParse(value_.substr(start), element);
  return false;
}

bool StartTimeReader::inRange(int value, int low, int high, std::string_view field) {
  if (value >= low && value <= high) return true;
  error_ = failure(": " + std::string(field) + " out of range");
  return false;
}

// An optional '.' or ',' with at least one digit; every digit is consumed,
// the first nine give the nanoseconds and the rest are dropped.
std::int32_t StartTimeReader::fraction() {
  if (position_ + 1 >= value_.size()) return 0;
  const char mark = value_[position_];
  if ((mark != '.' && mark != ',') || !isAsciiDigit(value_[position_ + 1])) return 0;
  const std::size_t first = ++position_;
  while (position_ < value_.size() && isAsciiDigit(value_[position_])) ++position_;
  return fractionNanoseconds(value_.substr(first, position_ - first));
}

Error StartTimeReader::cannotParse(std::string_view rest, std::string_view element) const {
  return failure(" as " + quoteForMessage(kDateLayout) + ": cannot parse " + quoteForMessage(rest) +
                 " as " + quoteForMessage(element));
}

Error StartTimeReader::failure(std::string_view what) const {
  return Error("parsing time " + quoteForMessage(value_) + std::string(what));
}

}  // namespace

Result<Instant> parseStartTime(std::string_view value) { return StartTimeReader(value).read(); }

namespace {

Result<Instant> readDateValue(std::string_view value) {
  Result<Instant> instant = parseStartTime(value);
  if (!instant) {
    return std::unexpected(
        wrapError(std::move(instant.error()), "invalid date format, expected 2006-01-02T15:04:05"));
  }
  return instant;
}

}  // namespace

Result<Instant> getDateOption(OptionArguments options) {
  constexpr std::int64_t secondsPerDay = 86400;
  const std::optional<std::string_view> value = firstOptionValue(options, kDateFromOption);
  if (!value) {
    Instant start = Instant::now();
    start.seconds -= secondsPerDay;
    return start;
  }
  return readDateValue(*value);
}

Result<std::optional<Instant>> getDateToOption(OptionArguments options) {
  const std::optional<std::string_view> value = firstOptionValue(options, kDateToOption);
  if (!value) return std::optional<Instant>();
  return readDateValue(*value);
}

}  // namespace geotally
