#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace geotally {

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of text when it is one or more ASCII digits and nothing else,
// leading zeros allowed; nothing for any other text, or for a value beyond
// what Unsigned holds, checked digit by digit.
template <typename Unsigned>
std::optional<Unsigned> readCheckedDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Unsigned value = 0;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// The same for 64 bits. Callers add their own rules (a sign, a range, no
// leading zero) around it.
inline std::optional<std::uint64_t> readDecimal(std::string_view text) {
  // Up to 19 digits cannot overflow, which spares the short texts nearly
  // every caller reads the check per digit.
  constexpr std::size_t kDigitsThatFit = 19;
  if (text.empty() || text.size() > kDigitsThatFit) {
    return readCheckedDecimal<std::uint64_t>(text);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The same for 128 bits.
inline std::optional<unsigned __int128> readWideDecimal(std::string_view text) {
  return readCheckedDecimal<unsigned __int128>(text);
}

}  // namespace geotally
