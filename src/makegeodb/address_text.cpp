#include "makegeodb/address_text.h"

#include <string>

#include "support/decimal.h"

namespace geotally::makegeodb {

std::optional<Bound> parseBound(std::string_view text) {
  if (std::optional<std::uint32_t> ipv4 = parseIpv4(text)) {
    return Bound{AddressFamily::ipv4, *ipv4};
  }
  if (text.find(':') != std::string_view::npos) {
    if (std::optional<Uint128> ipv6 = parseIpv6(text)) return Bound{AddressFamily::ipv6, *ipv6};
    return std::nullopt;
  }
  if (std::optional<Uint128> number = readWideDecimal(text)) return Bound{std::nullopt, *number};
  return std::nullopt;
}

Result<AddressBlock> blockOfPrefix(AddressFamily family, Uint128 network,
                                   std::string_view networkText, std::string_view prefixText) {
  const unsigned width = family == AddressFamily::ipv4 ? 32 : 128;
  const std::optional<Uint128> prefix = readWideDecimal(prefixText);
  if (!prefix || *prefix > width) {
    return std::unexpected(Error("invalid prefix length \"" + std::string(prefixText) + "\""));
  }
  const unsigned hostBits = width - static_cast<unsigned>(*prefix);
  const Uint128 hostMask = hostBits == 128 ? ~Uint128{0} : (Uint128{1} << hostBits) - 1;
  if ((network & hostMask) != 0) {
    return std::unexpected(Error("network " + std::string(networkText) + "/" +
                                 std::string(prefixText) + " has bits set beyond its prefix"));
  }
  return AddressBlock{family, network, network | hostMask};
}

Result<AddressBlock> parseNetwork(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  // Without a slash the prefix is empty, which parseDecimal refuses, so a bare address is reported
  // as having an invalid prefix length.
  const std::string_view prefix =
      slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  if (std::optional<std::uint32_t> ipv4 = parseIpv4(address)) {
    return blockOfPrefix(AddressFamily::ipv4, *ipv4, address, prefix);
  }
  if (address.find(':') != std::string_view::npos) {
    if (std::optional<Uint128> ipv6 = parseIpv6(address)) {
      return blockOfPrefix(AddressFamily::ipv6, *ipv6, address, prefix);
    }
  }
  return std::unexpected(Error("invalid network \"" + std::string(text) + "\""));
}

}  // namespace geotally::makegeodb
