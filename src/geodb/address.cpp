#include "geodb/address.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if !defined(__SSE2__)
// The values of the lower-case hex digits, which the usual text uses; 16
// for any other byte.
constexpr std::array<std::uint8_t, 256> kUsualDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(16);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}();
#endif

// The longest usual text of an address that is not IPv4-mapped: eight
// groups of four digits.
constexpr std::size_t kLongestUsualIpv6 = 39;

// Bit i for byte i of a text: a colon, a lower-case hex digit, a '0'.
struct UsualBytes {
  std::uint64_t colons = 0;
  std::uint64_t digits = 0;
  std::uint64_t zeros = 0;
};

#if defined(__SSE2__)
// The classes of sixteen bytes, placed from bit at on.
[[gnu::always_inline]] inline void classifySixteen(const std::uint8_t* bytes, unsigned at,
                                                   UsualBytes& classes) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const auto mask = [at](__m128i equal) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(equal))) << at;
  };
  // c - low <= span, unsigned, as the bytes' minimum with span.
  const auto within = [&b](char low, char span) {
    const __m128i offset = _mm_sub_epi8(b, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(span)), offset);
  };
  classes.colons |= mask(_mm_cmpeq_epi8(b, _mm_set1_epi8(':')));
  classes.digits |= mask(_mm_or_si128(within('0', 9), within('a', 5)));
  classes.zeros |= mask(_mm_cmpeq_epi8(b, _mm_set1_epi8('0')));
}
#endif

// The classes of a text of 2 to 39 bytes. A text of sixteen bytes or more
// is read where it lies, in sixteen-byte pieces that may overlap; a shorter
// one from a copy with zeros after it.
UsualBytes classifyUsualBytes(const std::uint8_t* text, std::size_t size) {
  UsualBytes classes;
#if defined(__SSE2__)
  if (size < 16) {
    std::uint8_t room[16] = {};
    std::memcpy(room, text, size);
    classifySixteen(room, 0, classes);
  } else {
    const auto lastAt = static_cast<unsigned>(size - 16);
    const unsigned middleAt = lastAt < 16 ? lastAt : 16;
    classifySixteen(text, 0, classes);
    classifySixteen(text + middleAt, middleAt, classes);
    classifySixteen(text + lastAt, lastAt, classes);
  }
#else
  for (std::size_t i = 0; i < size; ++i) {
    classes.colons |= std::uint64_t{text[i] == ':'} << i;
    classes.digits |= std::uint64_t{kUsualDigitValues[text[i]] < 16} << i;
    classes.zeros |= std::uint64_t{text[i] == '0'} << i;
  }
#endif
  return classes;
}

// The value of the group of length hex digits (one to four) that ends at
// byte last of text: the four bytes that end there at once, those before
// the group weighed 0.
unsigned groupValue(const std::uint8_t* text, std::size_t last, std::size_t length) {
  std::uint32_t word = 0;
  if (last >= 3) {
    const std::uint8_t* const at = text + last - 3;
    word = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
  } else {
    for (std::size_t i = 0; i <= last; ++i) word |= std::uint32_t{text[i]} << (8 * (3 - last + i));
  }
  word &= ~std::uint32_t{0} << (8 * (4 - length));
  // '0' to '9' give their low four bits; 'a' to 'f' theirs plus 9.
  const std::uint32_t nibbles = (word & 0x0f0f0f0fu) + 9 * (word >> 6 & 0x01010101u);
  return (nibbles & 0xff) << 12 | (nibbles >> 8 & 0xff) << 8 | (nibbles >> 16 & 0xff) << 4 |
         nibbles >> 24;
}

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
constexpr Gap usualGap(const Groups& groups) {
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

// A gap in one byte: its start above, its length below.
constexpr std::uint8_t packGap(Gap gap) {
  return static_cast<std::uint8_t>(gap.start << 4 | gap.length);
}

// The usual gap of the groups whose zeros are the bits set (bit i: group i),
// for every set of them.
constexpr std::array<std::uint8_t, 256> kUsualGaps = [] {
  std::array<std::uint8_t, 256> gaps{};
  for (unsigned zeros = 0; zeros < 256; ++zeros) {
    Groups groups{};
    for (std::size_t i = 0; i < 8; ++i) groups[i] = (zeros >> i & 1) != 0 ? 0 : 1;
    gaps[zeros] = packGap(usualGap(groups));
  }
  return gaps;
}();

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

// The value of count groups written, with a "::" after gapAt of them if
// any, when they are what the usual text of that value writes.
std::optional<Uint128> usualValue(const std::array<unsigned, 8>& written, std::size_t count,
                                  std::optional<std::size_t> gapAt) {
  // The usual text shortens two or more zero groups, never one.
  const std::size_t zeros = 8 - count;
  if (gapAt ? zeros < 2 : zeros != 0) return std::nullopt;
  const std::size_t gapStart = gapAt.value_or(8);
  Uint128 value = 0;
  unsigned zeroGroups = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned group = i < gapStart           ? written[i]
                           : i < gapStart + zeros ? 0
                                                  : written[i - zeros];
    value = value << 16 | group;
    zeroGroups |= static_cast<unsigned>(group == 0) << i;
  }
  const std::uint8_t gap = kUsualGaps[zeroGroups];
  if (gapAt ? gap != packGap({gapStart, zeros}) : gap >> 4 != 8) return std::nullopt;
  // Those are written with a dotted quad.
  if (value >> 32 == 0xffff) return std::nullopt;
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

  const std::size_t size = text.size();
  if (size < 2 || size > kLongestUsualIpv6) return std::nullopt;
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(text.data());

  // Which bytes are what, all at once; then the rules of the usual text on
  // the masks, without a branch per byte.
  const UsualBytes classes = classifyUsualBytes(bytes, size);
  const std::uint64_t all = (std::uint64_t{1} << size) - 1;
  const std::uint64_t colons = classes.colons & all;
  const std::uint64_t digits = classes.digits & all;
  if ((colons | digits) != all) return std::nullopt;
  const std::uint64_t doubled = colons & colons >> 1;  // the first of "::"
  if ((doubled & (doubled - 1)) != 0) return std::nullopt;
  const std::uint64_t last = std::uint64_t{1} << (size - 1);
  // No single colon first or last.
  if ((colons & 1) > (doubled & 1) || ((colons & last) != 0 && (doubled & last >> 1) == 0)) {
    return std::nullopt;
  }
  // Groups of one to four digits, without leading zeros.
  if ((digits & digits >> 1 & digits >> 2 & digits >> 3 & digits >> 4) != 0) return std::nullopt;
  std::uint64_t starts = digits & ~(digits << 1);
  std::uint64_t ends = digits & ~(digits >> 1);
  if ((starts & classes.zeros & digits >> 1) != 0) return std::nullopt;

  std::array<unsigned, 8> written{};
  std::size_t count = 0;
  std::size_t gapAt = 0;  // groups written before the "::"
  for (; ends != 0; ++count) {
    if (count == 8) return std::nullopt;
    const auto end = static_cast<std::size_t>(std::countr_zero(ends));
    const auto first = static_cast<std::size_t>(std::countr_zero(starts));
    ends &= ends - 1;
    starts &= starts - 1;
    gapAt += static_cast<std::size_t>((std::uint64_t{1} << first) < doubled);
    written[count] = groupValue(bytes, end, end - first + 1);
  }

  return usualValue(written, count, doubled != 0 ? std::optional(gapAt) : std::nullopt);
}

}  // namespace geotally
