#include "parser/entry_sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace geotally {
namespace {

using Entry = AddressTable::Entry;
using Ipv4Entry = AddressTable::Ipv4Entry;

// Below this many, a comparison sort is as fast and needs no scratch.
constexpr std::size_t kRadixThreshold = 256;

// A stable sort by the value that valueOf gives each entry, of `digits`
// bytes, a byte at a time from the lowest, skipping the bytes that every
// entry shares: the high bytes of addresses in a few networks, for
// instance, or the bytes of an IPv6 prefix common to them all.
template <typename E, std::size_t digits, typename ValueOf>
void radixSort(std::span<E> entries, E* scratch, ValueOf valueOf) {
  std::array<std::array<std::size_t, 256>, digits> counts{};
  for (const E& entry : entries) {
    const std::uint64_t value = valueOf(entry);
    for (std::size_t digit = 0; digit < digits; ++digit) {
      ++counts[digit][(value >> (8 * digit)) & 0xff];
    }
  }
  E* from = entries.data();
  E* to = scratch;
  for (std::size_t digit = 0; digit < digits; ++digit) {
    std::array<std::size_t, 256>& count = counts[digit];
    const std::uint64_t any = (valueOf(from[0]) >> (8 * digit)) & 0xff;
    if (count[any] == entries.size()) continue;
    std::size_t next = 0;
    for (std::size_t& slot : count) next += std::exchange(slot, next);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      to[count[(valueOf(from[i]) >> (8 * digit)) & 0xff]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != entries.data()) std::memcpy(entries.data(), from, entries.size_bytes());
}

void radixSortByWord(std::span<Entry> entries, Entry* scratch, std::size_t word) {
  radixSort<Entry, 8>(entries, scratch, [word](const Entry& entry) { return entry.key[word]; });
}

bool byNumber(const Entry& a, const Entry& b) {
  return a.key[1] != b.key[1] ? a.key[1] < b.key[1] : a.key[0] < b.key[0];
}

}  // namespace

void sortByNumber(std::span<Entry> entries, PageArray<Entry>& scratch) {
  if (entries.size() < kRadixThreshold) {
    std::sort(entries.begin(), entries.end(), byNumber);
    return;
  }
  scratch.grow(entries.size());
  // Numbers that all share their high half (IPv4 numbers, for one): no
  // runs to look for.
  const std::uint64_t firstHigh = entries.front().key[1];
  if (std::all_of(entries.begin(), entries.end(),
                  [&](const Entry& entry) { return entry.key[1] == firstHigh; })) {
    radixSortByWord(entries, scratch.data(), 0);
    return;
  }
  radixSortByWord(entries, scratch.data(), 1);
  // Runs of one high half: mostly single entries for IPv6 clients.
  for (auto run = entries.begin(); run != entries.end();) {
    const auto runEnd = std::find_if(
        run, entries.end(), [&](const Entry& entry) { return entry.key[1] != run->key[1]; });
    if (runEnd - run >= static_cast<std::ptrdiff_t>(kRadixThreshold)) {
      radixSortByWord({run, runEnd}, scratch.data(), 0);
    } else if (runEnd - run > 1) {
      std::sort(run, runEnd, byNumber);
    }
    run = runEnd;
  }
}

void sortByNumber(std::span<Ipv4Entry> entries, PageArray<Ipv4Entry>& scratch) {
  const auto byAddress = [](const Ipv4Entry& a, const Ipv4Entry& b) {
    return a.address() < b.address();
  };
  if (entries.size() < kRadixThreshold) {
    std::sort(entries.begin(), entries.end(), byAddress);
    return;
  }
  scratch.grow(entries.size());
  radixSort<Ipv4Entry, 4>(entries, scratch.data(),
                          [](const Ipv4Entry& entry) { return std::uint64_t{entry.address()}; });
}

}  // namespace geotally
