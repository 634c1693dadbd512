#include "parser/table_entries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace geotally {
namespace {

std::vector<TallyEntry> readAll(TablePart& part) {
  std::vector<TallyEntry> entries;
  TallyEntry entry;
  while (*part.next(entry)) entries.push_back(entry);
  return entries;
}

// A table of IPv4 and IPv6 addresses and texts, each partition cut at keys
// that fall anywhere: in a section, between sections, before and past every
// entry, twice on one key. Every entry is in the one range its key falls in,
// in order, and the ranges together hold the partition.
TEST(TableEntries, SplitPutsEachEntryInTheRangeOfItsKey) {
  AddressTable table;
  std::mt19937 random(11);
  char text[64];
  for (std::uint32_t i = 0; i < 40000; ++i) {
    const std::uint32_t n = random();
    if (i % 3 == 0) {
      std::snprintf(text, sizeof text, "2001:db8::%x:%x", n >> 16, n & 0xffff);
    } else if (i % 50 == 0) {
      std::snprintf(text, sizeof text, "host-%u", n);
    } else {
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", n >> 24, n >> 16 & 255, n >> 8 & 255,
                    n & 255);
    }
    table.add(text, i);
  }
  const TableParts parts = takeTableEntries(table, 2);
  std::vector<TallyEntry> starts = {TallyEntry{}};
  for (std::uint32_t k = 1; k < 40; ++k) {
    starts.push_back({TallySection::ipv4, Uint128{k * 100'000'000u}, {}, 0, 0});
  }
  starts.push_back(starts.back());
  starts.push_back({TallySection::ipv6, 0, {}, 0, 0});
  for (std::uint32_t k = 1; k < 20; ++k) {
    const Uint128 number = (Uint128{0x20010db8} << 96) | Uint128{k} << 60;
    starts.push_back({TallySection::ipv6, number, {}, 0, 0});
  }
  starts.push_back({TallySection::ipv6, ~Uint128{0}, {}, 0, 0});
  starts.push_back({TallySection::text, 0, "host-2", 0, 0});
  starts.push_back({TallySection::text, 0, "zzz", 0, 0});

  std::size_t seen = 0;
  for (const std::unique_ptr<TablePart>& part : parts) {
    const std::vector<TallyEntry> whole = readAll(*part->split({starts.data(), 1})[0]);
    const TableParts ranges = part->split(starts);
    ASSERT_EQ(ranges.size(), starts.size());
    std::vector<TallyEntry> joined;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      for (const TallyEntry& entry : readAll(*ranges[k])) {
        EXPECT_GE(compareKeys(entry, starts[k]), 0) << "range " << k;
        if (k + 1 < starts.size()) {
          EXPECT_LT(compareKeys(entry, starts[k + 1]), 0) << "range " << k;
        }
        joined.push_back(entry);
      }
    }
    ASSERT_EQ(joined.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(compareKeys(joined[i], whole[i]), 0) << i;
      if (i > 0) {
        EXPECT_LT(compareKeys(whole[i - 1], whole[i]), 0) << i;
      }
    }
    seen += whole.size();
  }
  EXPECT_EQ(seen, 40000u);
}

}  // namespace
}  // namespace geotally
