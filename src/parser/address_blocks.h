#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/address.h"
#include "support/error.h"
#include "tally/address_ranges.h"

namespace geotally {

// An address as it is written, and its value.
struct WrittenAddress {
  std::string_view text;
  Uint128 value;
  AddressFamily family;
  // Whether text is the usual text of the value (as formatIpv4 or
  // formatIpv6 writes it).
  bool usual = false;
};

// Whether text is an address in the usual form, and which.
std::optional<WrittenAddress> writtenAddress(std::string_view text);

// Blocks of addresses, each an address with an optional prefix length
// ("10.0.0.0/8", "192.0.2.7", "2001:db8::/32"): the trusted proxies, or the
// clients a run leaves out. Bits below the prefix are ignored.
class AddressBlocks {
 public:
  // Adds one block; an error names the text that is none.
  Status add(std::string_view block);
  // Adds the blocks of a file, one a line; blank lines and those starting
  // with '#' are skipped.
  Status addFile(const std::string& path);
  // Adds a block, or with "@FILE" the blocks of FILE.
  Status addBlockOrFile(std::string_view value);

  bool empty() const { return ranges_.empty(); }
  // Whether the address text is in one of the blocks; an IPv4-mapped IPv6
  // address is also looked for among the IPv4 blocks. Not an address: no.
  bool contains(std::string_view address) const;
  bool contains(const WrittenAddress& address) const;
  // Whether a dotted quad's number is in one of the IPv4 blocks.
  bool containsIpv4(std::uint32_t address) const;
  // The addresses of every block.
  const AddressRanges& ranges() const { return ranges_; }

 private:
  Status addOne(std::string_view block);
  // Makes v4First_ and v4Last_ those of ranges_ again.
  void cacheIpv4();

  AddressRanges ranges_;
  // The IPv4 ranges again in 32 bits, firsts apart from lasts, for the
  // searches that run once per forwarded entry.
  std::vector<std::uint32_t> v4First_;
  std::vector<std::uint32_t> v4Last_;
};

}  // namespace geotally
