#include "parser/entry_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace geotally {
namespace {

using Entry = AddressTable::Entry;

// Each entry's other fields are made from its key, so that an entry taken
// apart in the sort shows.
Entry entryOf(std::uint64_t high, std::uint64_t low) {
  return Entry{{low, high}, (low * 3 + high) << 8 | 5};
}

bool byNumber(const Entry& a, const Entry& b) {
  return a.key[1] != b.key[1] ? a.key[1] < b.key[1] : a.key[0] < b.key[0];
}

bool sameEntries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Entry& x, const Entry& y) {
    return x.key[0] == y.key[0] && x.key[1] == y.key[1] && x.counts == y.counts;
  });
}

// The shapes of number the walk sorts: IPv4 numbers (high half zero), IPv6
// clients spread over many prefixes or crowded into a few (long runs of one
// high half, sorted by their low half), numbers of any bits, and repeats;
// each in sizes on both sides of where the radix sort takes over.
TEST(SortByNumber, GivesTheOrderOfAComparisonSort) {
  std::mt19937_64 random(7);
  struct Shape {
    const char* name;
    std::uint64_t highMask;
    std::uint64_t highValues;  // how many distinct high halves, 0 for any
    std::uint64_t lowMask;
  };
  const Shape shapes[] = {
      {"ipv4", 0, 0, 0xffffffff},
      {"ipv6 many prefixes", ~std::uint64_t{0}, 0, ~std::uint64_t{0}},
      {"ipv6 few prefixes", ~std::uint64_t{0}, 3, ~std::uint64_t{0}},
      {"small values with repeats", 0xff, 4, 0xf},
  };
  PageArray<Entry> scratch;
  for (const Shape& shape : shapes) {
    std::vector<std::uint64_t> highs;
    for (std::uint64_t i = 0; i < shape.highValues; ++i) highs.push_back(random() & shape.highMask);
    for (std::size_t size : {0u, 1u, 255u, 256u, 3000u, 40000u}) {
      std::vector<Entry> entries;
      for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t high =
            highs.empty() ? random() & shape.highMask : highs[random() % highs.size()];
        entries.push_back(entryOf(high, random() & shape.lowMask));
      }
      std::vector<Entry> expected = entries;
      std::sort(expected.begin(), expected.end(), byNumber);
      sortByNumber(entries, scratch);
      EXPECT_TRUE(sameEntries(entries, expected)) << shape.name << ", " << size << " entries";
    }
  }
}

// Dotted quads' entries, in sizes on both sides of where the radix sort
// takes over, from few networks (shared high bytes, skipped) and from any.
TEST(SortByNumber, GivesDottedQuadsTheOrderOfAComparisonSort) {
  using Ipv4Entry = AddressTable::Ipv4Entry;
  std::mt19937_64 random(11);
  PageArray<Ipv4Entry> scratch;
  for (const std::uint32_t mask : {0xffffffffu, 0x0000ffffu, 0x000000ffu}) {
    for (std::size_t size : {0u, 1u, 255u, 256u, 3000u, 40000u}) {
      std::vector<Ipv4Entry> entries;
      for (std::size_t i = 0; i < size; ++i) {
        const auto address = (static_cast<std::uint32_t>(random()) & mask) | 0x0a000000;
        entries.push_back(Ipv4Entry::of(address, std::uint64_t{address} * 7 << 8 | 1));
      }
      std::vector<Ipv4Entry> expected = entries;
      std::stable_sort(
          expected.begin(), expected.end(),
          [](const Ipv4Entry& a, const Ipv4Entry& b) { return a.address() < b.address(); });
      sortByNumber(entries, scratch);
      EXPECT_TRUE(std::equal(entries.begin(), entries.end(), expected.begin(), expected.end(),
                             [](const Ipv4Entry& a, const Ipv4Entry& b) {
                               return a.address() == b.address() && a.counts() == b.counts();
                             }))
          << std::hex << mask << ", " << std::dec << size << " entries";
    }
  }
}

}  // namespace
}  // namespace geotally
