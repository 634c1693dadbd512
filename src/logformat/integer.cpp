#include "logformat/integer.h"

#include <limits>
#include <optional>
#include <string>

#include "support/decimal.h"
#include "support/packed_bytes.h"

namespace geotally {
namespace {

Error syntaxError(std::string_view text) {
  return Error("parsing \"" + std::string(text) + "\": invalid syntax");
}

Error rangeError(std::string_view text) {
  return Error("parsing \"" + std::string(text) + "\": value out of range");
}

// The value of c as a digit of any base up to 36, or 36 for a non-digit.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'z') return static_cast<unsigned>(lower - 'a' + 10);
  return 36;
}

struct Digits {
  std::string_view text;  // digits and underscores
  unsigned base;
  bool afterPrefix;  // text follows a 0b, 0o or 0x prefix
};

// A prefix counts only with something after it, so that "0x" stays a zero
// followed by a letter. The zero of the plain octal form stays a digit.
Digits splitBase(std::string_view unsignedText) {
  if (unsignedText.size() >= 3 && unsignedText[0] == '0') {
    switch (unsignedText[1] | 0x20) {
      case 'b':
        return {unsignedText.substr(2), 2, true};
      case 'o':
        return {unsignedText.substr(2), 8, true};
      case 'x':
        return {unsignedText.substr(2), 16, true};
      default:
        break;
    }
  }
  if (unsignedText.size() >= 2 && unsignedText[0] == '0') return {unsignedText, 8, false};
  return {unsignedText, 10, false};
}

struct Magnitude {
  std::uint64_t value = 0;
  bool overflow = false;
};

// The magnitude of digits, or nothing when they break the syntax. The scan
// goes on past an overflow so that a later syntax fault still counts as one.
std::optional<Magnitude> readMagnitude(const Digits& digits) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  Magnitude magnitude;
  // An underscore may follow a digit or the base prefix, and nothing else.
  bool underscoreAllowed = digits.afterPrefix;
  bool lastWasDigit = false;
  for (char c : digits.text) {
    if (c == '_') {
      if (!underscoreAllowed) return std::nullopt;
      underscoreAllowed = false;
      lastWasDigit = false;
      continue;
    }
    const unsigned digit = digitValue(c);
    if (digit >= digits.base) return std::nullopt;
    if (magnitude.value > (max - digit) / digits.base) {
      magnitude.overflow = true;
    } else {
      magnitude.value = magnitude.value * digits.base + digit;
    }
    underscoreAllowed = true;
    lastWasDigit = true;
  }
  if (!lastWasDigit) return std::nullopt;
  return magnitude;
}

// A text of one to eight bytes as a number when they are all digits, the
// eight bytes of a word at once (byte i of word is the text's byte i).
std::optional<std::int64_t> readEightDigits(std::uint64_t word, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  const std::uint64_t used = ~std::uint64_t{0} >> (8 * (8 - size));
  const std::uint64_t zeros = 0x30 * kOnes & used;
  // '0' to '9' are 0x30 to 0x39: their high half is 3, before and after 6
  // is added to the low half. A carry out of a byte comes only from one
  // that is no digit, which fails already.
  if ((word & 0xf0 * kOnes & used) != zeros ||
      ((word + 0x06 * kOnes) & 0xf0 * kOnes & used) != zeros) {
    return std::nullopt;
  }
  // The digits in the top bytes, the first in the highest that they take,
  // zeros below: then pairs, fours and eights of digits added up.
  std::uint64_t value = (word - zeros) << (8 * (8 - size));
  value = (value * 10 + (value >> 8)) & 0x00ff00ff00ff00ff;
  value = (value * 100 + (value >> 16)) & 0x0000ffff0000ffff;
  value = (value * 10000 + (value >> 32)) & 0xffffffff;
  return static_cast<std::int64_t>(value);
}

// Plain decimal without a leading zero (which would make it octal), short
// enough never to leave the signed range: the form that nearly every byte
// count in a log has.
std::optional<std::int64_t> readShortDecimal(std::string_view text) {
  if (text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  if (!text.empty() && text.size() <= 8) return readEightDigits(packBytes(text), text.size());
  const std::optional<std::uint64_t> value = readDecimal(text);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace

Result<std::int64_t> parseInteger(std::string_view text) {
  const std::expected<std::int64_t, IntegerFailure> value = readInteger(text);
  if (value) return *value;
  return std::unexpected(value.error() == IntegerFailure::syntax ? syntaxError(text)
                                                                 : rangeError(text));
}

std::expected<std::int64_t, IntegerFailure> readInteger(std::string_view text) {
  if (std::optional<std::int64_t> value = readShortDecimal(text)) return *value;

  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const std::optional<Magnitude> magnitude = readMagnitude(splitBase(rest));
  if (!magnitude) return std::unexpected(IntegerFailure::syntax);

  constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t limit = negative ? maxPositive + 1 : maxPositive;
  if (magnitude->overflow || magnitude->value > limit) {
    return std::unexpected(IntegerFailure::range);
  }
  // Negating in unsigned arithmetic reaches the most negative value too.
  return negative ? static_cast<std::int64_t>(0 - magnitude->value)
                  : static_cast<std::int64_t>(magnitude->value);
}

}  // namespace geotally
