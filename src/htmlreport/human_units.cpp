#include "htmlreport/human_units.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace geotally::html {

namespace {

using Magnitude = unsigned __int128;

// |number|, defined for the smallest value too.
Magnitude magnitudeOf(Total number) {
  return number < 0 ? Magnitude(0) - static_cast<Magnitude>(number)
                    : static_cast<Magnitude>(number);
}

std::string decimalDigits(Magnitude number) {
  std::string digits;
  // The body runs once even for 0, which gives "0" instead of an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(number % 10)));
    number /= 10;
  } while (number != 0);
  return digits;
}

}  // namespace

std::string groupedDigits(Total number) {
  const std::string digits = decimalDigits(magnitudeOf(number));
  std::string out = number < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in "1234567" at i = 1 and i = 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string exactBytes(Total bytes) {
  return groupedDigits(bytes) + (bytes == 1 || bytes == -1 ? " byte" : " bytes");
}

std::string humanBytes(Total bytes) {
  static constexpr std::array<std::string_view, 11> kUnits = {"B",  "kB", "MB", "GB", "TB", "PB",
                                                              "EB", "ZB", "YB", "RB", "QB"};
  const std::string sign = bytes < 0 ? "-" : "";
  const Magnitude magnitude = magnitudeOf(bytes);
  if (magnitude < 1000) return sign + decimalDigits(magnitude) + " B";

  std::size_t unit = 0;
  long double value = static_cast<long double>(magnitude);
  while (value >= 1000 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  // Three significant digits; rounding may carry into the next unit
  // (999.6 kB is "1.00 MB").
  int exponent = static_cast<int>(std::floor(std::log10(value)));
  long long digits = std::llround(value * std::pow(10.0L, 2 - exponent));
  if (digits >= 1000) {
    ++exponent;
    digits = std::llround(value * std::pow(10.0L, 2 - exponent));
  }
  if (exponent >= 3 && unit + 1 < kUnits.size()) {
    exponent -= 3;
    ++unit;
  }
  // `digits` holds three digits, of which exponent + 1 stand before the point.
  const std::string text = std::to_string(digits);
  std::string shown;
  if (exponent < 2) {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    shown = text.substr(0, whole) + "." + text.substr(whole);
  } else {
    shown = text + std::string(static_cast<std::size_t>(exponent - 2), '0');
  }
  return sign + shown + " " + std::string(kUnits[unit]);
}

std::string roundBytes(Total bytes) {
  std::string text = humanBytes(bytes);
  const std::size_t point = text.find('.');
  // Without a point the zeros belong to the number, as in "500 MB", and must stay.
  if (point == std::string::npos) return text;
  const std::size_t blank = text.find(' ', point);
  std::size_t keep = blank;
  while (text[keep - 1] == '0') --keep;
  // The point itself ends the loop above, so "50.0 MB" is cut back to "50." and loses the point
  // here.
  if (keep - 1 == point) --keep;
  return text.erase(keep, blank - keep);
}

std::string percentText(long double fraction) {
  if (fraction == 0) return "0%";
  char text[64];
  std::snprintf(text, sizeof text, "%.1Lf%%", fraction * 100);
  // A share that rounds to nothing is still not nothing.
  if (std::string_view(text) == "0.0%") return "<0.1%";
  if (std::string_view(text) == "-0.0%") return ">-0.1%";
  return text;
}

}  // namespace geotally::html
