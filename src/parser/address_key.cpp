#include "parser/address_key.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geodb/address.h"
#include "support/packed_bytes.h"

namespace geotally {
namespace {

// The bytes of a text of at most 16 bytes, padded with zeros, as memcpy
// would place them; without a call, for a key is made for every log line.
void copyShortText(std::string_view text, std::uint64_t (&words)[2]) {
  if constexpr (std::endian::native != std::endian::little) {
    std::memcpy(words, text.data(), text.size());
  } else {
    const std::size_t size = text.size();
    words[0] = packBytes(text);
    // The last eight bytes, less those the first word holds.
    words[1] = size > 8 ? packBytes(text.substr(size - 8)) >> (8 * (16 - size)) : 0;
  }
}

// The number of text when it is a dotted quad in its usual form (what
// parseIpv4 takes), from its bytes as copyShortText places them in words.
// Met on most log lines: where the machine has SSE2, the bytes are classed
// sixteen at a time and each number is read without a branch on its
// length, which a reader byte by byte mispredicts from line to line.
std::optional<std::uint32_t> dottedQuadOf(std::string_view text, const std::uint64_t (&words)[2]) {
#if defined(__SSE2__)
  const std::size_t size = text.size();
  if (size < 7 || size > 15) return std::nullopt;  // "0.0.0.0" to "255.255.255.255"
  const __m128i bytes =
      _mm_set_epi64x(static_cast<long long>(words[1]), static_cast<long long>(words[0]));
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const unsigned inText = (1u << size) - 1;
  const unsigned digits =
      static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values))) &
      inText;
  const unsigned dots =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & inText;
  if ((digits | dots) != inText || std::popcount(dots) != 3) return std::nullopt;
  // The bytes' values, with room to read three from any number's start.
  std::uint8_t value[19] = {};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(value), values);
  // The weights of a number's first three digits, by its length.
  static constexpr std::array<std::array<unsigned, 3>, 4> kWeights = {
      {{0, 0, 0}, {1, 0, 0}, {10, 1, 0}, {100, 10, 1}}};
  unsigned ends = dots | 1u << size;
  std::uint32_t address = 0;
  bool valid = true;
  for (unsigned field = 0, start = 0; field < 4; ++field) {
    const auto end = static_cast<unsigned>(std::countr_zero(ends));
    ends &= ends - 1;
    const unsigned length = end - start;
    const std::array<unsigned, 3>& weight = kWeights[length & 3];
    const unsigned number =
        value[start] * weight[0] + value[start + 1] * weight[1] + value[start + 2] * weight[2];
    // One to three digits, no leading zero, at most 255.
    valid &= length - 1 < 3 && !(length > 1 && value[start] == 0) && number <= 255;
    address = address << 8 | (number & 0xff);
    start = end + 1;
  }
  if (!valid) return std::nullopt;
  return address;
#else
  (void)words;
  return parseIpv4(text);
#endif
}

}  // namespace

AddressKey AddressKey::of(std::string_view text, const KeyedHash& textHash) {
  assert(!text.empty());
  AddressKey key;
  if (text.size() <= kShortTextLimit) {
    copyShortText(text, key.words);
    if (const std::optional<std::uint32_t> address = dottedQuadOf(text, key.words)) {
      key.words[0] = *address;
      key.words[1] = 0;
      key.tag = AddressKey::ipv4;
      return key;
    }
    key.tag = static_cast<std::uint8_t>(shortText | text.size() << kKindBits);
    return key;
  }
  if (const std::optional<Uint128> ipv6 = parseUsualIpv6(text)) {
    key.words[0] = static_cast<std::uint64_t>(*ipv6);
    key.words[1] = static_cast<std::uint64_t>(*ipv6 >> 64);
    key.tag = AddressKey::ipv6;
    return key;
  }
  key.words[0] = textHash.text(text);
  key.tag = longText;
  return key;
}

std::optional<AddressNumber> AddressKey::usualAddress(std::string_view text) {
  // The dotted-quad reader accepts only the usual form: no leading zeros,
  // nothing else around it. Both readers give up at the first byte that
  // their form has no place for.
  if (const std::optional<std::uint32_t> ipv4 = parseIpv4(text)) {
    return AddressNumber{AddressFamily::ipv4, *ipv4};
  }
  const std::optional<Uint128> ipv6 = parseUsualIpv6(text);
  if (!ipv6) return std::nullopt;
  return classifyValue(*ipv6);
}

std::optional<AddressNumber> AddressKey::lookupNumber() const {
  if (kind() == ipv4) return AddressNumber{AddressFamily::ipv4, low()};
  if (kind() == ipv6) return classifyValue(number());
  if (kind() == shortText) return usualAddress(textView());
  return std::nullopt;
}

std::optional<AddressNumber> AddressKey::tallyNumber() const {
  if (kind() == ipv4) return AddressNumber{AddressFamily::ipv4, low()};
  if (kind() == ipv6) return AddressNumber{AddressFamily::ipv6, number()};
  if (kind() != shortText) return std::nullopt;
  const std::string_view text = textView();
  if (const std::optional<std::uint32_t> ipv4 = parseIpv4(text)) {
    return AddressNumber{AddressFamily::ipv4, *ipv4};
  }
  if (const std::optional<Uint128> ipv6 = parseUsualIpv6(text)) {
    return AddressNumber{AddressFamily::ipv6, *ipv6};
  }
  return std::nullopt;
}

AddressKey AddressKey::ofNumber(const AddressNumber& number) {
  AddressKey key;
  key.words[0] = static_cast<std::uint64_t>(number.number);
  key.words[1] = static_cast<std::uint64_t>(number.number >> 64);
  key.tag = number.family == AddressFamily::ipv4 ? ipv4Number : ipv6Number;
  return key;
}

std::string_view AddressKey::textView() const& {
  assert(kind() == shortText);
  return {reinterpret_cast<const char*>(words), static_cast<std::size_t>(tag >> kKindBits)};
}

std::string AddressKey::text() const {
  char usual[kMaxAddressText];
  switch (kind()) {
    case ipv4:
      return std::string(usual, formatIpv4(static_cast<std::uint32_t>(low()), usual));
    case ipv6:
      return std::string(usual, formatIpv6(Uint128{high()} << 64 | low(), usual));
    case shortText:
      return std::string(textView());
    default:
      return {};
  }
}

}  // namespace geotally
