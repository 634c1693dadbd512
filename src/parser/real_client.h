#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/address_blocks.h"
#include "support/direct_mapped_cache.h"

namespace geotally {

// The proxies whose word on the client is taken.
using TrustedProxies = AddressBlocks;

// Whether connecting addresses are trusted, remembered: lines come through
// a few proxies, or from clients seen again and again, so the same few
// texts are met line after line. Each text has one slot, picked by a hash
// of its bytes, so that finding it is one compare; a text that misses takes
// its slot over. One per thread.
class ConnectingTrust {
 public:
  explicit ConnectingTrust(const TrustedProxies& proxies) : proxies_(proxies) {}
  bool trusts(std::string_view connecting);

 private:
  // A text of up to 16 bytes is told apart by its length and bytes alone;
  // a longer one, by its first and last eight bytes, and then its whole
  // text. An empty slot matches the empty text, which is never trusted.
  struct Slot {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t sizeAndTrust = 0;  // the text's size, doubled; plus 1 when trusted
  };
  static constexpr unsigned kSlotBits = 8;

  const TrustedProxies& proxies_;
  DirectMappedCache<Slot, kSlotBits> slots_;
  std::array<std::string, std::size_t{1} << kSlotBits> longText_;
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
// The same for every log line: an empty text when the field names none.
// When the walk has read the client as the usual text of an IPv6 address
// (it does for one that is not trusted), the value goes to usualIpv6;
// otherwise usualIpv6 is left as it is. A view alone comes back in
// registers, where an optional one or a struct would go through memory.
std::string_view clientBehind(std::string_view forwarded, const TrustedProxies& proxies,
                              std::optional<Uint128>& usualIpv6);

// The address of a forwarded entry without its port or brackets, or
// nothing for an entry that is no address.
std::optional<WrittenAddress> forwardedAddress(std::string_view entry);

}  // namespace geotally
