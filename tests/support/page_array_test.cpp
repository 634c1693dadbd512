#include "support/page_array.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace geotally {
namespace {

// Every item but the new ones keeps its value, and the new ones are zero,
// however often and however far the array grows: within its reservation,
// and past it (64 MiB of address space at least), where its pages move.
TEST(PageArray, GrowingKeepsItemsAndAddsZeros) {
  PageArray<std::uint64_t> array(3);
  ASSERT_EQ(array.size(), 3u);
  std::size_t filled = 0;
  const auto fillNew = [&] {
    for (; filled < array.size(); ++filled) {
      ASSERT_EQ(array[filled], 0u) << filled << " of " << array.size();
      array[filled] = filled * 7 + 1;
    }
  };
  fillNew();
  for (std::size_t count : {4u, 1000u, 1001u, 300000u, 1u << 24, (1u << 24) + 5}) {
    array.grow(count);
    ASSERT_EQ(array.size(), count);
    for (std::size_t i = 0; i < filled; i += 1 + i / 64) {
      ASSERT_EQ(array[i], i * 7 + 1) << i << " after growing to " << count;
    }
    fillNew();
  }
  array.grow(10);  // never shrinks
  EXPECT_EQ(array.size(), (1u << 24) + 5);
  EXPECT_EQ(array[(1u << 24) + 4], ((1u << 24) + 4) * 7 + 1);
}

TEST(PageArray, MovesOverWhole) {
  PageArray<std::uint32_t> empty;
  EXPECT_EQ(empty.size(), 0u);
  empty.grow(2);
  empty[1] = 5;
  PageArray<std::uint32_t> moved = std::move(empty);
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[1], 5u);
  moved.grow(100);
  EXPECT_EQ(moved[1], 5u);
}

}  // namespace
}  // namespace geotally
