#include "parser/address_key.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <optional>

#include "geodb/address.h"
#include "parser/dotted_quad.h"
#include "support/packed_bytes.h"

namespace geotally {
namespace {

// The bytes of a text of at most 16 bytes, padded with zeros, as memcpy
// would place them; without a call, for a key is made for every log line.
// Given by value, so that what reads them next takes them from registers.
struct ShortText {
  std::uint64_t words[2];
};
ShortText copyShortText(std::string_view text) {
  ShortText copy{{0, 0}};
  if constexpr (std::endian::native != std::endian::little) {
    std::memcpy(copy.words, text.data(), text.size());
  } else {
    const std::size_t size = text.size();
    copy.words[0] = packBytes(text);
    // The last eight bytes, less those the first word holds.
    copy.words[1] = size > 8 ? packBytes(text.substr(size - 8)) >> (8 * (16 - size)) : 0;
  }
  return copy;
}

}  // namespace

AddressKey AddressKey::of(std::string_view text, const KeyedHash& textHash) {
  if (text.size() <= kShortTextLimit) return of(text, textHash, std::nullopt);
  return of(text, textHash, parseUsualIpv6(text));
}

AddressKey AddressKey::of(std::string_view text, const KeyedHash& textHash,
                          const std::optional<Uint128>& ipv6) {
  assert(!text.empty());
  AddressKey key;
  if (text.size() <= kShortTextLimit) {
    const ShortText copy = copyShortText(text);
    if (const std::uint64_t address = readDottedQuad(text, copy.words[0], copy.words[1]);
        address != kNoDottedQuad) {
      key.words[0] = address;
      key.tag = AddressKey::ipv4;
      return key;
    }
    key.words[0] = copy.words[0];
    key.words[1] = copy.words[1];
    key.tag = static_cast<std::uint8_t>(shortText | text.size() << kKindBits);
    return key;
  }
  if (ipv6) {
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
