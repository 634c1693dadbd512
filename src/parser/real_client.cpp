#include "parser/real_client.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parser/dotted_quad.h"
#include "support/decimal.h"
#include "support/packed_bytes.h"
#include "support/same_text.h"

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

namespace {

bool separates(char c) { return c == ' ' || c == ','; }

// A dotted quad's length and value in one word, which stays in a register
// on its way back: 0 for none, since no quad has length 0.
std::uint64_t packQuad(std::size_t size, std::uint32_t address) {
  return std::uint64_t{size} << 32 | address;
}

// The entry that ends at end of forwarded when it is a dotted quad (the
// usual case), packed; 0 when it is anything else, which forwardedAddress
// then reads. Takes exactly what parseIpv4 takes. Where the machine has
// SSE2 the entry's start is found among sixteen bytes at once; the entry
// is then read as a line's own client is, by readDottedQuad.
#if defined(__SSE2__)
// The 16 bytes of forwarded that end at end, the last at byte 15; where the
// text has fewer, zeros before them, marked in start as its start.
struct LastBytes {
  __m128i bytes;
  unsigned start = 0;
};
LastBytes lastBytes(std::string_view forwarded, std::size_t end) {
  const char* const text = forwarded.data();
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  unsigned start = 0;
  if (end >= 16) {
    low = packBytes(std::string_view(text + end - 16, 8));
    high = packBytes(std::string_view(text + end - 8, 8));
  } else if (end > 8) {
    low = packBytes(std::string_view(text, 8)) << (8 * (16 - end));
    high = packBytes(std::string_view(text + end - 8, 8));
    start = (1u << (16 - end)) - 1;
  } else {
    high = packBytes(std::string_view(text, end)) << (8 * (8 - end));
    start = (1u << (16 - end)) - 1;
  }
  return {_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)), start};
}

std::uint64_t rightmostIpv4(std::string_view forwarded, std::size_t end) {
  constexpr std::size_t kShortest = 7;  // "1.2.3.4"
  if (end < kShortest) return 0;
  const auto [bytes, start] = lastBytes(forwarded, end);
  const auto where = [&bytes](char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
  };
  const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const auto digits = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset)));
  const unsigned dots = where('.');
  const unsigned ends = where(' ') | where(',') | start;

  // The entry: the digits and dots after the last byte that is neither,
  // which must end the entry before it.
  const unsigned outside = ~(digits | dots) & 0xffffu;
  if (outside == 0) return 0;
  const int before = std::bit_width(outside) - 1;
  if ((ends >> before & 1u) == 0) return 0;
  const auto size = static_cast<std::size_t>(15 - before);
  const std::string_view entry = forwarded.substr(end - size, size);
  const std::uint64_t address =
      readDottedQuad(entry, packBytes(entry), size > 8 ? packBytes(entry.substr(8)) : 0);
  return address == kNoDottedQuad ? 0 : packQuad(size, static_cast<std::uint32_t>(address));
}
#else
std::uint64_t rightmostIpv4(std::string_view forwarded, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && !separates(forwarded[start - 1])) --start;
  const std::optional<std::uint32_t> v4 = parseIpv4(forwarded.substr(start, end - start));
  return v4 ? packQuad(end - start, *v4) : 0;
}
#endif

// Where the entry that ends at end starts: after the last blank or comma
// before end, or at the text's start. An IPv6 entry is longer than sixteen
// bytes, most often: looked for sixteen bytes at a time where the machine
// has SSE2.
std::size_t entryStart(std::string_view forwarded, std::size_t end) {
#if defined(__SSE2__)
  for (; end >= 16; end -= 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(forwarded.data() + end - 16));
    const auto separators = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')))));
    if (separators != 0) return end - 16 + static_cast<std::size_t>(std::bit_width(separators));
  }
#endif
  while (end > 0 && !separates(forwarded[end - 1])) --end;
  return end;
}

}  // namespace

std::string_view clientBehind(std::string_view forwarded, const TrustedProxies& proxies,
                              std::optional<Uint128>& usualIpv6) {
  std::string_view client;
  std::size_t end = forwarded.size();
  for (;;) {
    while (end > 0 && separates(forwarded[end - 1])) --end;
    if (end == 0) return client;
    std::size_t start = end;
    bool trusted;
    if (const std::uint64_t quad = rightmostIpv4(forwarded, end); quad != 0) {
      start -= quad >> 32;
      client = forwarded.substr(start, end - start);
      trusted = proxies.containsIpv4(static_cast<std::uint32_t>(quad));
    } else {
      start = entryStart(forwarded, end);
      const std::optional<WrittenAddress> address =
          forwardedAddress(forwarded.substr(start, end - start));
      if (!address) return client;
      client = address->text;
      trusted = proxies.contains(*address);
      if (!trusted && address->family == AddressFamily::ipv6 && address->usual) {
        usualIpv6 = address->value;
      }
    }
    if (!trusted) return client;
    end = start;
  }
}

std::optional<std::string_view> clientBehind(std::string_view forwarded,
                                             const TrustedProxies& proxies) {
  std::optional<Uint128> usualIpv6;
  const std::string_view client = clientBehind(forwarded, proxies, usualIpv6);
  if (client.empty()) return std::nullopt;
  return client;
}

bool ConnectingTrust::trusts(std::string_view connecting) {
  const std::size_t size = connecting.size();
  const std::uint64_t first = packBytes(connecting);
  const std::uint64_t last = size <= 8    ? 0
                             : size <= 16 ? packBytes(connecting.substr(8))
                                          : packBytes(connecting.substr(size - 8));
  const std::uint64_t hash = first ^ std::rotl(last, 29) ^ size;
  Slot& slot = slots_.slotFor(hash);
  std::string& longText = longText_[slots_.indexOf(hash)];
  if (slot.first == first && slot.last == last && slot.sizeAndTrust >> 1 == size &&
      (size <= 16 || sameText(longText, connecting))) {
    return (slot.sizeAndTrust & 1) != 0;
  }
  const bool trusted = proxies_.contains(connecting);
  slot = Slot{first, last, std::uint64_t{size} << 1 | std::uint64_t{trusted}};
  if (size > 16) longText.assign(connecting);
  return trusted;
}

std::string_view realClient(std::string_view connecting, std::string_view forwarded,
                            const TrustedProxies& proxies) {
  if (!proxies.contains(connecting)) return connecting;
  return clientBehind(forwarded, proxies).value_or(connecting);
}

}  // namespace geotally
