#include "parser/address_key.h"

#include <cstring>
#include <optional>

#include "geodb/address.h"
#include "support/same_text.h"

namespace geotally {
namespace {

std::optional<AddressKey> addressForm(std::string_view text) {
  if (text.size() > maxAddressText) return std::nullopt;
  // The dotted-quad reader accepts only the usual form: no leading zeros,
  // nothing else around it.
  if (text.find(':') == std::string_view::npos) {
    const std::optional<std::uint32_t> ipv4 = ParseIpv4(text);
    if (!ipv4) return std::nullopt;
    return AddressKey{{*ipv4, 0}, AddressKey::ipv4};
  }
  const std::optional<Uint128> ipv6 = ParseIpv6(text);
  if (!ipv6) return std::nullopt;
  char usual[maxAddressText];
  const std::size_t length = FormatIpv6(*ipv6, usual);
  if (!sameText(text, std::string_view(usual, length))) return std::nullopt;
  return AddressKey{
      {static_cast<std::uint64_t>(*ipv6), static_cast<std::uint64_t>(*ipv6 >> 64)},
      AddressKey::ipv6};
}

}  // namespace

AddressKey AddressKey::of(std::string_view text, const KeyedHash& textHash) {
  if (std::optional<AddressKey> address = addressForm(text)) return *address;
  AddressKey key;
  if (text.size() <= shortTextLimit) {
    std::memcpy(key.words, text.data(), text.size());
    key.tag = static_cast<std::uint8_t>(shortText | text.size() << kindBits);
    return key;
  }
  key.words[0] = textHash.text(text);
  key.words[1] = reinterpret_cast<std::uintptr_t>(text.data());
  key.tag = longText;
  return key;
}

std::string_view AddressKey::textView() const {
  if (kind() == shortText) {
    return {reinterpret_cast<const char*>(words), static_cast<std::size_t>(tag >> kindBits)};
  }
  const char* kept = reinterpret_cast<const char*>(high());
  std::uint64_t length;
  std::memcpy(&length, kept, sizeof length);
  return {kept + sizeof length, length};
}

std::string AddressKey::text() const {
  char usual[maxAddressText];
  switch (kind()) {
    case ipv4:
      return std::string(usual, FormatIpv4(static_cast<std::uint32_t>(low()), usual));
    case ipv6:
      return std::string(usual, FormatIpv6(Uint128{high()} << 64 | low(), usual));
    case shortText:
    case longText:
      return std::string(textView());
    default:
      return {};
  }
}

}  // namespace geotally
