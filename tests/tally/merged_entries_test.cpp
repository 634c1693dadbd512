#include "tally/merged_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/listed_entries.h"

namespace geotally {
namespace {

using testing::ListedEntries;

constexpr auto* number = &testing::numberEntry;
constexpr auto* text = &testing::textEntry;

std::string describe(const TallyEntry& entry) {
  const auto high = static_cast<std::uint64_t>(entry.number >> 64);
  return std::to_string(static_cast<int>(entry.section)) + " " +
         (high != 0 ? std::to_string(high) + ":" : "") +
         std::to_string(static_cast<std::uint64_t>(entry.number)) + " " + std::string(entry.text) +
         " " + std::to_string(entry.bytes) + " " + std::to_string(entry.requests);
}

// Every entry of merged, described; a failure ends the test.
std::vector<std::string> describeAll(MergedEntries& merged) {
  std::vector<std::string> seen;
  TallyEntry entry;
  while (true) {
    Result<bool> more = merged.next(entry);
    EXPECT_TRUE(more);
    if (!more || !*more) return seen;
    seen.push_back(describe(entry));
  }
}

TEST(MergedEntries, AddsUpEqualKeysInKeyOrder) {
  constexpr auto v4 = TallySection::ipv4;
  constexpr auto v6 = TallySection::ipv6;
  ListedEntries a({number(v4, 1, 10, 1), number(v4, 7, 5, 2), number(v6, 1, 1, 1), text("b", 1, 1),
                   text("ba", 2, 2)});
  ListedEntries b({number(v4, 7, ~std::uint64_t{0}, 1), number(v6, 0, 3, 3), text("b", 4, 4)});
  ListedEntries empty({});
  ListedEntries c({number(v4, 1, 1, 1), text("a", 9, 9), text("ba", 1, 1), text("c", 1, 1)});
  // The merge is given pointers, so the sources are declared before it and outlive it. The empty
  // one must neither end the merge nor hold up the others.
  MergedEntries merged({&a, &empty, &b, &c});
  const std::vector<std::string> seen = describeAll(merged);
  // Bytes wrap: 5 + (2^64 - 1) is 4.
  const std::vector<std::string> expected = {"1 1  11 2", "1 7  4 3",  "2 0  3 3",   "2 1  1 1",
                                             "3 0 a 9 9", "3 0 b 5 5", "3 0 ba 3 3", "3 0 c 1 1"};
  EXPECT_EQ(seen, expected);
}

TEST(MergedEntries, StopsAtTheFirstFailure) {
  ListedEntries good({number(TallySection::ipv4, 1, 1, 1), number(TallySection::ipv4, 3, 1, 1)});
  ListedEntries bad({number(TallySection::ipv4, 2, 1, 1)}, 1);
  MergedEntries merged({&good, &bad});
  TallyEntry entry;
  ASSERT_TRUE(merged.next(entry));
  // Key 2 was read without trouble, but the source fails on the entry after it. The failure comes
  // out in place of key 2, whose sum could not yet be known to be complete.
  const Result<bool> failed = merged.next(entry);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "read x: block 1: checksum mismatch");
}

TEST(MergedEntries, KeepsToItsBounds) {
  constexpr auto v4 = TallySection::ipv4;
  constexpr auto v6 = TallySection::ipv6;
  const std::vector<TallyEntry> a = {number(v4, 1, 1, 1), number(v4, 3, 1, 1), number(v6, 1, 1, 1),
                                     text("a", 1, 1)};
  const std::vector<TallyEntry> b = {number(v4, 2, 1, 1), number(v4, 3, 2, 2), number(v6, 0, 1, 1)};
  struct Case {
    std::optional<TallyEntry> from;
    std::optional<TallyEntry> to;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {number(v4, 2, 0, 0), number(v6, 1, 0, 0), {"1 2  1 1", "1 3  3 3", "2 0  1 1"}},
      {number(v4, 4, 0, 0), std::nullopt, {"2 0  1 1", "2 1  1 1", "3 0 a 1 1"}},
      {std::nullopt, number(v4, 2, 0, 0), {"1 1  1 1"}},
      {number(v6, 2, 0, 0), number(v6, 3, 0, 0), {}},
  };
  for (const Case& bounds : cases) {
    ListedEntries first(a);
    ListedEntries second(b);
    MergedEntries merged({&first, &second}, bounds.from, bounds.to);
    const std::vector<std::string> seen = describeAll(merged);
    EXPECT_EQ(seen, bounds.expected);
  }
}

// Keys at the edges of each section (the largest IPv6 address is all ones,
// as the tree's mark of a source past a section is), in sources of any
// mix of sections, merged within any bounds: the same as adding up a sorted
// list of them all.
TEST(MergedEntries, AgreesWithASortedListForKeysAtTheEdgesAndAnyBounds) {
  const std::vector<TallyEntry> keys = {number(TallySection::ipv4, 0, 0, 0),
                                        number(TallySection::ipv4, 1, 0, 0),
                                        number(TallySection::ipv4, 0xffffffff, 0, 0),
                                        number(TallySection::ipv6, 0, 0, 0),
                                        number(TallySection::ipv6, Uint128{1} << 64, 0, 0),
                                        number(TallySection::ipv6, ~Uint128{0} - 1, 0, 0),
                                        number(TallySection::ipv6, ~Uint128{0}, 0, 0),
                                        text("", 0, 0),
                                        text("a", 0, 0),
                                        text("ab", 0, 0)};
  const auto before = [](const TallyEntry& a, const TallyEntry& b) {
    return compareKeys(a, b) < 0;
  };
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::vector<TallyEntry>> lists(1 + random() % 4);
    std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>> sums;  // by key index
    for (std::vector<TallyEntry>& list : lists) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (random() % 3 != 0) continue;
        TallyEntry entry = keys[k];
        entry.bytes = random() % 100;
        entry.requests = 1 + random() % 5;
        list.push_back(entry);
        sums[k].first += entry.bytes;
        sums[k].second += entry.requests;
      }
    }
    std::optional<TallyEntry> from;
    std::optional<TallyEntry> to;
    if (random() % 2 != 0) from = keys[random() % keys.size()];
    if (random() % 2 != 0) to = keys[random() % keys.size()];
    std::vector<std::string> expected;
    for (const auto& [k, counts] : sums) {
      if ((from && before(keys[k], *from)) || (to && !before(keys[k], *to))) continue;
      TallyEntry entry = keys[k];
      entry.bytes = counts.first;
      entry.requests = counts.second;
      expected.push_back(describe(entry));
    }
    std::vector<ListedEntries> listed;
    for (const std::vector<TallyEntry>& list : lists) listed.emplace_back(list);
    std::vector<EntrySource*> sources;
    for (ListedEntries& source : listed) sources.push_back(&source);
    MergedEntries merged(sources, from, to);
    ASSERT_EQ(describeAll(merged), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace geotally
