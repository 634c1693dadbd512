/*
 * Grows arrays item by item and checks that new items start at zero, keep what was written and
 * stay at their addresses, so that a pointer taken early still holds after later growth.
 */
#include "support/chunked_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace geotally {
namespace {

struct Item {
  std::uint64_t value;
  char padding[56];
};

TEST(ChunkedArray, ItemsKeepTheirValuesAndPlacesWhileItGrows) {
  ChunkedArray<Item, 4> array;
  EXPECT_TRUE(array.empty());
  // The address each item had when it was added, to compare once the array has grown to 1000
  // items.
  std::vector<const Item*> places;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    Item& item = array.emplace_back();
    EXPECT_EQ(item.value, 0u) << i;
    item.value = i * 3;
    places.push_back(&item);
  }
  ASSERT_EQ(array.size(), 1000u);
  for (std::size_t i = 0; i < array.size(); ++i) {
    EXPECT_EQ(array[i].value, i * 3) << i;
    EXPECT_EQ(&array[i], places[i]) << "item " << i << " moved";
  }
  EXPECT_EQ(array.back().value, 999u * 3);
}

// Large enough for chunks of 2 MiB and more, which come from huge pages.
TEST(ChunkedArray, HoldsItemsAcrossLargeChunks) {
  ChunkedArray<Item> array;
  const std::size_t count = 200'000;
  for (std::size_t i = 0; i < count; ++i) array.emplace_back().value = i;
  // The first and last items, and indexes at and just below powers of two, where a slip in finding
  // the chunk would show.
  for (std::size_t i : {std::size_t{0}, std::size_t{1023}, std::size_t{1024}, std::size_t{32767},
                        std::size_t{32768}, std::size_t{65536}, count - 1}) {
    EXPECT_EQ(array[i].value, i);
  }
}

}  // namespace
}  // namespace geotally
