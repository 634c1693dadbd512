#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
std::optional<std::uint32_t> parseIpv4(std::string_view text);

// Colon-hex text (eight groups, or fewer with one "::", optionally ending in
// a dotted quad) as its 128-bit value. Zones are refused.
std::optional<Uint128> parseIpv6(std::string_view text);

// Parses a client address text and decides which table it is looked up in.
// IPv4 texts, IPv4-mapped, 6to4 and Teredo addresses go to the IPv4 table;
// every other IPv6 address to the IPv6 table. nullopt for an invalid text.
std::optional<AddressNumber> classifyAddress(std::string_view text);

// The table and number of an address given as its 128-bit value (an IPv4
// address as its IPv4-mapped value): what classifyAddress gives for any text
// of that value.
AddressNumber classifyValue(Uint128 value);

// Longest text formatIpv4 or formatIpv6 writes.
inline constexpr std::size_t kMaxAddressText = 45;

// The dotted quad of an IPv4 address; returns the length written.
std::size_t formatIpv4(std::uint32_t address, char* out);

// The usual text of an IPv6 address: groups in lower-case hex without
// leading zeros, the longest run of two or more zero groups (the first of
// equals) written as "::", and IPv4-mapped addresses as ::ffff: followed by
// a dotted quad. Returns the length written.
std::size_t formatIpv6(Uint128 address, char* out);

// The text formatIpv4 or formatIpv6 writes for an address of the family.
std::string formatAddress(AddressFamily family, Uint128 address);

// The value of an IPv6 text that is exactly what formatIpv6 writes for it;
// nullopt for any other text. Reads the text once, without writing it out.
std::optional<Uint128> parseUsualIpv6(std::string_view text);

}  // namespace geotally
