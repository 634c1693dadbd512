#include "tally/key_split.h"

#include <gtest/gtest.h>

#include <vector>

namespace geotally {
namespace {

BlockStart block(std::uint32_t firstKey, std::uint32_t entries) {
  return {TallyEntry{TallySection::ipv4, firstKey, {}, 0, 0}, entries};
}

std::vector<std::uint32_t> numbersOf(const std::vector<TallyEntry>& keys) {
  std::vector<std::uint32_t> numbers;
  for (const TallyEntry& key : keys) numbers.push_back(static_cast<std::uint32_t>(key.number));
  return numbers;
}

TEST(KeySplit, SplitsByEntriesNotByBlocks) {
  // A block of short keys holds many more entries than one of long keys.
  KeySplit split;
  split.addTally(std::vector{block(0, 1000), block(100, 10), block(200, 10), block(300, 10)});
  EXPECT_EQ(numbersOf(split.rangeStarts(2)), std::vector<std::uint32_t>{100});
}

TEST(KeySplit, GivesEachBoundaryOnceAndNoneWithoutRoomToSplit) {
  KeySplit same;
  for (int tally = 0; tally < 2; ++tally) {
    same.addTally(std::vector{block(0, 10), block(10, 10), block(20, 10), block(30, 10)});
  }
  EXPECT_EQ(numbersOf(same.rangeStarts(4)), (std::vector<std::uint32_t>{10, 20, 30}));
  EXPECT_EQ(numbersOf(same.rangeStarts(1)), std::vector<std::uint32_t>{});

  KeySplit one;
  one.addTally(std::vector{block(5, 100)});
  EXPECT_EQ(numbersOf(one.rangeStarts(3)), std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace geotally
