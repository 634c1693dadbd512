#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace geotally {

using Uint128 = unsigned __int128;

enum class AddressFamily { ipv4, ipv6 };

// Where a client address is looked up: the table of its family, under this
// number.
struct AddressNumber {
  AddressFamily family;
  Uint128 number;

  friend bool operator==(const AddressNumber&, const AddressNumber&) = default;
};

// Dotted-quad text: four decimal fields 0 to 255, no leading zeros, nothing
// else.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// Colon-hex text (eight groups, or fewer with one "::", optionally ending in
// a dotted quad) as its 128-bit value. Zones are refused.
std::optional<Uint128> ParseIpv6(std::string_view text);

// Parses a client address text and decides which table it is looked up in.
// IPv4 texts, IPv4-mapped, 6to4 and Teredo addresses go to the IPv4 table;
// every other IPv6 address to the IPv6 table. nullopt for an invalid text.
std::optional<AddressNumber> ClassifyAddress(std::string_view text);

}  // namespace geotally
