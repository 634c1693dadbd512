#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geodb/address.h"
#include "tally/tally_entry.h"

namespace geotally {

// Sets of addresses of both families, as ranges: the clients a run leaves
// out, and those a tally records it holds nothing of. Each family's ranges
// are kept sorted and apart, merged where they overlap or touch, so that
// two equal sets are equal ranges and an address is found in one search.
// An IPv4 range also holds the IPv4-mapped IPv6 addresses of its
// addresses, as a log's "::ffff:192.0.2.7" is the client 192.0.2.7.
class AddressRanges {
 public:
  // The addresses from first to last, both included.
  struct Range {
    Uint128 first = 0;
    Uint128 last = 0;

    friend bool operator==(const Range&, const Range&) = default;
  };

  // Adds the range, first <= last, of a family's addresses.
  void add(AddressFamily family, Range range);

  bool empty() const { return v4_.empty() && v6_.empty(); }
  const std::vector<Range>& of(AddressFamily family) const {
    return family == AddressFamily::ipv4 ? v4_ : v6_;
  }

  // Whether the address is in the set.
  bool contains(AddressFamily family, Uint128 value) const;
  // Whether a tally's key is: an address's number, or a text that is an
  // address in any form; a text that is none is in no set.
  bool contains(const TallyEntry& key) const;

  // The addresses in either, or in both.
  static AddressRanges unite(const AddressRanges& a, const AddressRanges& b);
  static AddressRanges intersect(const AddressRanges& a, const AddressRanges& b);

  // The first IPv6 range that is not made of whole networks of prefix
  // bits, if any.
  std::optional<Range> firstV6NotWhole(unsigned prefix) const;

  friend bool operator==(const AddressRanges&, const AddressRanges&) = default;

 private:
  static void insert(std::vector<Range>& ranges, Range range);
  static bool within(const std::vector<Range>& ranges, Uint128 value);

  std::vector<Range> v4_;
  std::vector<Range> v6_;
};

// "192.0.2.0-192.0.2.255", or "192.0.2.7" for a range of one address.
std::string describeRange(AddressFamily family, const AddressRanges::Range& range);

// The key an IPv6 address is counted under by networks of prefix bits
// (1 to 128): the address with the bits past the prefix cleared. An
// IPv4-mapped address stays as it is, since it is an IPv4 client; a
// network that holds the mapped block (one of ::/96 or shorter) is counted
// from past that block for its addresses past it, so that cutting keeps
// the keys in their order.
Uint128 ipv6NetworkKey(Uint128 address, unsigned prefix);

}  // namespace geotally
