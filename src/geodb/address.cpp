#include "geodb/address.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace geotally {

namespace {

constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return values;
}();

int hexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// Only the lower-case digits, which the usual text uses.
constexpr std::array<std::int8_t, 256> kLowerHexValues = [] {
  std::array<std::int8_t, 256> values = kHexValues;
  for (int c = 'A'; c <= 'F'; ++c) values[c] = -1;
  return values;
}();

// One IPv6 group of one to four hex digits starting at `pos`; advances `pos`.
std::optional<std::uint16_t> parseGroup(std::string_view text, std::size_t& pos) {
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (int digit; pos < text.size() && (digit = hexValue(text[pos])) >= 0; ++pos) {
    if (++digits > 4) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

using Groups = std::array<unsigned, 8>;

Groups groupsOf(Uint128 address) {
  Groups groups;
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(address >> (16 * (7 - i)) & 0xffff);
  }
  return groups;
}

struct Gap {
  std::size_t start;
  std::size_t length;
};

// Where the usual text writes "::": the longest run of zero groups, the
// first of equal ones; {8, 1} when no two zero groups are neighbours, since
// one zero group alone stays written.
Gap usualGap(const Groups& groups) {
  Gap gap{8, 1};
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > gap.length) gap = Gap{i, end - i};
    i = end;
  }
  return gap;
}

// Reads what follows a group at pos: the end of the text, ":", or the one
// "::" a text may have, whose place (groups written before it) goes to
// gapAt. False for anything else, a trailing single colon included.
bool readSeparator(std::string_view text, std::size_t& pos, std::size_t count,
                   std::optional<std::size_t>& gapAt) {
  if (pos == text.size()) return true;
  if (text[pos] != ':') return false;
  ++pos;
  if (pos < text.size() && text[pos] == ':') {
    if (gapAt) return false;
    gapAt = count;
    ++pos;
    return true;
  }
  return pos != text.size();
}

// The eight groups of count written ones, with zeros for the "::" if any.
Groups withGap(const Groups& written, std::size_t count, std::optional<std::size_t> gapAt) {
  const std::size_t zeros = 8 - count;
  Groups groups{};
  for (std::size_t i = 0, from = 0; i < 8; ++i) {
    if (!gapAt || i < *gapAt || i >= *gapAt + zeros) groups[i] = written[from++];
  }
  return groups;
}

Uint128 valueOf(const Groups& groups) {
  Uint128 value = 0;
  for (const unsigned group : groups) value = value << 16 | group;
  return value;
}

}  // namespace

// Called for most log lines, so it reads each byte once, without a loop
// over the digits of a field.
std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  const auto digitAt = [&](const char* p) {
    return p != end ? static_cast<unsigned>(static_cast<unsigned char>(*p) - '0') : 10u;
  };
  std::uint32_t address = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    unsigned value = digitAt(at);
    if (value > 9) return std::nullopt;
    ++at;
    if (const unsigned second = digitAt(at); second <= 9) {
      if (value == 0) return std::nullopt;  // a leading zero
      value = value * 10 + second;
      ++at;
      if (const unsigned third = digitAt(at); third <= 9) {
        value = value * 10 + third;
        ++at;
        if (value > 255) return std::nullopt;
      }
    }
    address = address << 8 | value;
  }
  if (at != end) return std::nullopt;
  return address;
}

std::optional<Uint128> parseIpv6(std::string_view text) {
  Groups groups{};
  std::size_t count = 0;
  // Number of groups written before the "::", when there is one.
  std::optional<std::size_t> gapAt;
  std::size_t pos = 0;

  if (text.starts_with("::")) {
    gapAt = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    const std::size_t groupStart = pos;
    const std::optional<std::uint16_t> group = parseGroup(text, pos);
    if (pos < text.size() && text[pos] == '.') {
      // What looked like a group starts the dotted quad that ends the text.
      const std::optional<std::uint32_t> tail = parseIpv4(text.substr(groupStart));
      if (!tail || count > 6) return std::nullopt;
      groups[count++] = *tail >> 16;
      groups[count++] = *tail & 0xffff;
      break;
    }
    if (!group || count == 8) return std::nullopt;
    groups[count++] = *group;
    if (!readSeparator(text, pos, count, gapAt)) return std::nullopt;
  }

  // Without "::" all eight groups are written; with it, "::" stands for at
  // least one zero group.
  if (gapAt ? count > 7 : count != 8) return std::nullopt;
  return valueOf(withGap(groups, count, gapAt));
}

std::optional<AddressNumber> classifyAddress(std::string_view text) {
  const std::size_t separator = text.find_first_of(".:%");
  if (separator == std::string_view::npos || text[separator] == '%') return std::nullopt;

  if (text[separator] == '.') {
    const std::optional<std::uint32_t> ipv4 = parseIpv4(text);
    if (!ipv4) return std::nullopt;
    return AddressNumber{AddressFamily::ipv4, *ipv4};
  }

  const std::optional<Uint128> ipv6 = parseIpv6(text);
  if (!ipv6) return std::nullopt;
  return classifyValue(*ipv6);
}

AddressNumber classifyValue(Uint128 value) {
  const auto low32 = static_cast<std::uint32_t>(value);
  if (value >> 32 == 0xffff) {
    return AddressNumber{AddressFamily::ipv4, low32};  // IPv4-mapped
  }
  if (value >> 112 == 0x2002) {
    return AddressNumber{AddressFamily::ipv4, static_cast<std::uint32_t>(value >> 80)};  // 6to4
  }
  if (value >> 96 == 0x20010000) {
    // Teredo carries the client's IPv4 address inverted in its last 32 bits.
    return AddressNumber{AddressFamily::ipv4, static_cast<std::uint32_t>(~low32)};
  }
  return AddressNumber{AddressFamily::ipv6, value};
}

std::size_t formatIpv4(std::uint32_t address, char* out) {
  char* at = out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned field = address >> shift & 0xff;
    if (field >= 100) *at++ = static_cast<char>('0' + field / 100);
    if (field >= 10) *at++ = static_cast<char>('0' + field / 10 % 10);
    *at++ = static_cast<char>('0' + field % 10);
    if (shift != 0) *at++ = '.';
  }
  return static_cast<std::size_t>(at - out);
}

std::size_t formatIpv6(Uint128 address, char* out) {
  if (address >> 32 == 0xffff) {
    static constexpr std::string_view mapped = "::ffff:";
    mapped.copy(out, mapped.size());
    return mapped.size() + formatIpv4(static_cast<std::uint32_t>(address), out + mapped.size());
  }
  const Groups groups = groupsOf(address);
  const auto [gapStart, gapLength] = usualGap(groups);
  static constexpr char digits[] = "0123456789abcdef";
  char* at = out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == gapStart) {
      *at++ = ':';
      *at++ = ':';
      i += gapLength - 1;
      continue;
    }
    if (i != 0 && i != gapStart + gapLength) *at++ = ':';
    const unsigned group = groups[i];
    for (int shift = 12; shift > 0; shift -= 4) {
      if (group >> shift != 0) *at++ = digits[group >> shift & 0xf];
    }
    *at++ = digits[group & 0xf];
  }
  return static_cast<std::size_t>(at - out);
}

std::optional<Uint128> parseUsualIpv6(std::string_view text) {
  static constexpr std::string_view mappedPrefix = "::ffff:";
  constexpr Uint128 mappedValue = Uint128{0xffff} << 32;
  if (text.starts_with(mappedPrefix) && text.find('.') != std::string_view::npos) {
    const std::optional<std::uint32_t> ipv4 = parseIpv4(text.substr(mappedPrefix.size()));
    if (!ipv4) return std::nullopt;
    return mappedValue | *ipv4;
  }

  Groups written{};
  std::size_t count = 0;
  std::optional<std::size_t> gapAt;  // groups written before the "::"
  std::size_t pos = 0;
  if (text.starts_with("::")) {
    gapAt = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    // One to four lower-case hex digits, without leading zeros.
    unsigned group = 0;
    const std::size_t start = pos;
    for (int digit; pos < text.size() && pos - start < 5 &&
                    (digit = kLowerHexValues[static_cast<unsigned char>(text[pos])]) >= 0;
         ++pos) {
      group = group * 16 + static_cast<unsigned>(digit);
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || digits > 4 || (digits > 1 && text[start] == '0') || count == 8) {
      return std::nullopt;
    }
    written[count++] = group;
    if (!readSeparator(text, pos, count, gapAt)) return std::nullopt;
  }

  // The usual text shortens two or more zero groups, never one.
  const std::size_t zeros = 8 - count;
  if (gapAt ? zeros < 2 : zeros != 0) return std::nullopt;
  const Groups groups = withGap(written, count, gapAt);
  const Gap gap = usualGap(groups);
  if (gapAt ? gap.start != *gapAt || gap.length != zeros : gap.start != 8) return std::nullopt;
  const Uint128 value = valueOf(groups);
  // Those are written with a dotted quad.
  if (value >> 32 == 0xffff) return std::nullopt;
  return value;
}

}  // namespace geotally
