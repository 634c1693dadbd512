#pragma once

#include <optional>
#include <string_view>

#include "geodb/address.h"
#include "support/error.h"

// Range bounds and networks as range lists write them.
namespace geotally::makegeodb {

// A run of consecutive addresses of one family, both ends included.
struct AddressBlock {
  AddressFamily family;
  Uint128 first;
  Uint128 last;
};

inline constexpr Uint128 kIpv4Maximum = 0xffffffffu;

inline Uint128 maximumOf(AddressFamily family) {
  return family == AddressFamily::ipv4 ? kIpv4Maximum : ~Uint128{0};
}

// One end of a range: an address text, or a decimal number, which has no
// family of its own.
struct Bound {
  std::optional<AddressFamily> family;
  Uint128 value;
};
std::optional<Bound> parseBound(std::string_view text);

// The block of `network` (an address of `family`) under the prefix length
// in `prefixText`. A network with bits set beyond the prefix is refused
// rather than masked: such a line is more likely a typo than a wish.
// `networkText` names the network in the messages.
Result<AddressBlock> blockOfPrefix(AddressFamily family, Uint128 network,
                                   std::string_view networkText, std::string_view prefixText);

// "address/prefix" in either family.
Result<AddressBlock> parseNetwork(std::string_view text);

}  // namespace geotally::makegeodb
