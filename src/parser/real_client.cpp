#include "parser/real_client.h"

#include "support/decimal.h"

namespace geotally {
namespace {

bool isPortText(std::string_view text) {
  const std::optional<std::uint64_t> port = readDecimal(text);
  return port && *port <= 65535;
}

}  // namespace

std::optional<WrittenAddress> forwardedAddress(std::string_view entry) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = entry.substr(close + 1);
    if (!after.empty() && !(after.front() == ':' && isPortText(after.substr(1)))) {
      return std::nullopt;
    }
    const std::optional<WrittenAddress> address = writtenAddress(entry.substr(1, close - 1));
    if (!address || address->family != AddressFamily::ipv6) return std::nullopt;
    return address;
  }
  // One colon: an IPv4 address and a port; more: an IPv6 address alone.
  const std::size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    if (!isPortText(entry.substr(colon + 1))) return std::nullopt;
    const std::optional<WrittenAddress> address = writtenAddress(entry.substr(0, colon));
    if (!address || address->family != AddressFamily::ipv4) return std::nullopt;
    return address;
  }
  return writtenAddress(entry);
}

std::optional<std::string_view> clientBehind(std::string_view forwarded,
                                             const TrustedProxies& proxies) {
  const auto separates = [](char c) { return c == ' ' || c == ','; };
  std::optional<std::string_view> client;
  std::size_t end = forwarded.size();
  for (;;) {
    while (end > 0 && separates(forwarded[end - 1])) --end;
    if (end == 0) return client;
    // The entry before end, and whether it has a colon: without one it can
    // only be an IPv4 address, the usual case, read at once.
    std::size_t start = end;
    bool colon = false;
    for (; start > 0 && !separates(forwarded[start - 1]); --start) {
      colon = colon || forwarded[start - 1] == ':';
    }
    const std::string_view entry = forwarded.substr(start, end - start);
    std::optional<WrittenAddress> address;
    if (colon) {
      address = forwardedAddress(entry);
    } else if (const std::optional<std::uint32_t> v4 = parseIpv4(entry)) {
      address = WrittenAddress{entry, *v4, AddressFamily::ipv4};
    }
    if (!address) return client;
    client = address->text;
    if (!proxies.contains(*address)) return client;
    end = start;
  }
}

std::string_view realClient(std::string_view connecting, std::string_view forwarded,
                            const TrustedProxies& proxies) {
  if (!proxies.contains(connecting)) return connecting;
  return clientBehind(forwarded, proxies).value_or(connecting);
}

}  // namespace geotally
