#include "support/direct_mapped_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace geotally {
namespace {

struct Slot {
  std::uint64_t key = 0;
  int value = 0;
};

TEST(DirectMappedCache, AKeyAlwaysFindsItsOwnSlot) {
  DirectMappedCache<Slot, 6> cache;
  cache.slotFor(42) = Slot{42, 7};
  EXPECT_EQ(cache.slotFor(42).key, 42u);
  EXPECT_EQ(cache.slotFor(42).value, 7);
  EXPECT_EQ(&cache.slotFor(42), &cache.slotFor(42));
}

// Two-letter country codes packed into a word differ only in their low
// bytes; the multiply must still spread them over the slots, or a walk
// through a few countries would keep evicting its own entries.
TEST(DirectMappedCache, KeysThatDifferInTheirLowBitsSpreadOverTheSlots) {
  DirectMappedCache<Slot, 6> cache;
  std::set<const Slot*> used;
  for (char first = 'A'; first <= 'Z'; ++first) {
    for (char second : {'A', 'E', 'U'}) {
      const std::uint64_t packed =
          std::uint64_t(std::uint8_t(first)) | std::uint64_t(std::uint8_t(second)) << 8;
      used.insert(&cache.slotFor(packed));
    }
  }
  // 78 keys in 64 slots: a good spread leaves few of them empty.
  EXPECT_GE(used.size(), 40u);
}

}  // namespace
}  // namespace geotally
