#pragma once

#include <optional>
#include <string_view>

#include "parser/address_blocks.h"

namespace geotally {

// The proxies whose word on the client is taken.
using TrustedProxies = AddressBlocks;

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
