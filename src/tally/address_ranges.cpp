#include "tally/address_ranges.h"

#include <algorithm>
#include <iterator>

namespace geotally {
namespace {

constexpr Uint128 kMappedFirst = Uint128{0xffff} << 32;
constexpr Uint128 kMappedLast = kMappedFirst | 0xffffffffu;

// The bits past a prefix of the IPv6 family.
Uint128 hostBits(unsigned prefix) { return prefix >= 128 ? 0 : ~Uint128{0} >> prefix; }

}  // namespace

void AddressRanges::add(AddressFamily family, Range range) {
  insert(family == AddressFamily::ipv4 ? v4_ : v6_, range);
}

void AddressRanges::insert(std::vector<Range>& ranges, Range range) {
  // Ranges that come in order, as a tally's header lists them, take no
  // sorting.
  if (ranges.empty() ||
      (ranges.back().last != ~Uint128{0} && range.first > ranges.back().last + 1)) {
    ranges.push_back(range);
    return;
  }
  ranges.push_back(range);
  std::ranges::sort(ranges, {}, &Range::first);
  std::vector<Range> merged;
  for (const Range& next : ranges) {
    // Touching ranges merge too; a range that ends at the family's last
    // address swallows all that follow it.
    if (!merged.empty() &&
        (merged.back().last == ~Uint128{0} || next.first <= merged.back().last + 1)) {
      merged.back().last = std::max(merged.back().last, next.last);
    } else {
      merged.push_back(next);
    }
  }
  ranges = std::move(merged);
}

bool AddressRanges::within(const std::vector<Range>& ranges, Uint128 value) {
  // The last range that starts at or before value.
  const auto after = std::ranges::upper_bound(ranges, value, {}, &Range::first);
  return after != ranges.begin() && value <= std::prev(after)->last;
}

bool AddressRanges::contains(AddressFamily family, Uint128 value) const {
  if (family == AddressFamily::ipv4) return within(v4_, value);
  if (value >= kMappedFirst && value <= kMappedLast && within(v4_, value & 0xffffffffu)) {
    return true;
  }
  return within(v6_, value);
}

bool AddressRanges::contains(const TallyEntry& key) const {
  switch (key.section) {
    case TallySection::ipv4:
      return contains(AddressFamily::ipv4, key.number);
    case TallySection::ipv6:
      return contains(AddressFamily::ipv6, key.number);
    case TallySection::text:
      break;
  }
  if (const std::optional<std::uint32_t> v4 = parseIpv4(key.text)) {
    return contains(AddressFamily::ipv4, *v4);
  }
  const std::optional<Uint128> v6 = parseIpv6(key.text);
  return v6 && contains(AddressFamily::ipv6, *v6);
}

AddressRanges AddressRanges::unite(const AddressRanges& a, const AddressRanges& b) {
  AddressRanges both = a;
  for (const Range& range : b.v4_) both.insert(both.v4_, range);
  for (const Range& range : b.v6_) both.insert(both.v6_, range);
  return both;
}

AddressRanges AddressRanges::intersect(const AddressRanges& a, const AddressRanges& b) {
  // Both lists are sorted and apart: each overlap of one range of a with
  // one of b is a range of the result, and the results come in order.
  const auto common = [](const std::vector<Range>& x, const std::vector<Range>& y) {
    std::vector<Range> out;
    for (std::size_t i = 0, j = 0; i < x.size() && j < y.size();) {
      const Uint128 first = std::max(x[i].first, y[j].first);
      const Uint128 last = std::min(x[i].last, y[j].last);
      if (first <= last) out.push_back({first, last});
      if (x[i].last < y[j].last) {
        ++i;
      } else {
        ++j;
      }
    }
    return out;
  };
  AddressRanges both;
  both.v4_ = common(a.v4_, b.v4_);
  both.v6_ = common(a.v6_, b.v6_);
  return both;
}

std::optional<AddressRanges::Range> AddressRanges::firstV6NotWhole(unsigned prefix) const {
  const Uint128 host = hostBits(prefix);
  for (const Range& range : v6_) {
    if ((range.first & host) != 0 || (range.last & host) != host) return range;
  }
  return std::nullopt;
}

std::string describeRange(AddressFamily family, const AddressRanges::Range& range) {
  std::string text = formatAddress(family, range.first);
  if (range.last != range.first) {
    text.push_back('-');
    text.append(formatAddress(family, range.last));
  }
  return text;
}

Uint128 ipv6NetworkKey(Uint128 address, unsigned prefix) {
  if (address >= kMappedFirst && address <= kMappedLast) return address;
  const Uint128 network = address & ~hostBits(prefix);
  // The network holds the mapped block, which stays as it is: its
  // addresses past that block start past it.
  if (network <= kMappedLast && address > kMappedLast) return kMappedLast + 1;
  return network;
}

}  // namespace geotally
