#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/address.h"
#include "support/error.h"

namespace geotally {

// The proxies whose word on the client is taken: blocks of addresses, each
// an address with an optional prefix length ("10.0.0.0/8", "192.0.2.7",
// "2001:db8::/32"). Bits below the prefix are ignored.
// An address as it is written, and its value.
struct WrittenAddress {
  std::string_view text;
  Uint128 value;
  AddressFamily family;
};

class TrustedProxies {
 public:
  // Adds one block; an error names the text that is none.
  Status add(std::string_view block);
  // Adds the blocks of a file, one a line; blank lines and those starting
  // with '#' are skipped.
  Status addFile(const std::string& path);

  bool empty() const { return v4_.empty() && v6_.empty(); }
  // Whether the address text is in one of the blocks; an IPv4-mapped IPv6
  // address is also looked for among the IPv4 blocks. Not an address: no.
  bool trusts(std::string_view address) const;
  bool trusts(const WrittenAddress& address) const;

 private:
  struct Block {
    Uint128 network;
    Uint128 mask;
  };
  static bool within(const std::vector<Block>& blocks, Uint128 value);

  std::vector<Block> v4_;
  std::vector<Block> v6_;
};

// The client behind trusted proxies: when the connecting address is
// trusted, the rightmost address of the forwarded field (such as
// X-Forwarded-For, "client, proxy1, proxy2") that is not trusted, walking
// from the right over trusted ones; otherwise the connecting address.
//
// Entries are separated by commas and blanks, and empty ones are passed
// over. An entry may carry a port ("192.0.2.1:5678", "[2001:db8::1]:443"),
// which is dropped. An entry that is no address ("unknown", "-", junk) ends
// the walk: the client is the last address taken before it, or the
// connecting address when there is none. The result is a view into
// connecting or forwarded.
std::string_view realClient(std::string_view connecting, std::string_view forwarded,
                            const TrustedProxies& proxies);

// The same for a connecting address known to be trusted: the client, or
// nothing when the forwarded field names none.
std::optional<std::string_view> clientBehind(std::string_view forwarded,
                                             const TrustedProxies& proxies);

// The address of a forwarded entry without its port or brackets, or
// nothing for an entry that is no address.
std::optional<WrittenAddress> forwardedAddress(std::string_view entry);

}  // namespace geotally
