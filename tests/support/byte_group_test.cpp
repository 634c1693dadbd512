#include "support/byte_group.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace geotally {
namespace {

// From an odd address, with values on both sides of 0x80, where a signed
// compare would differ from an unsigned one.
TEST(ByteGroup, MarksEveryByteEqualToTheValue) {
  std::uint8_t bytes[ByteGroup::kSize + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  bytes[1 + 3] = 0xFE;
  bytes[1 + 15] = 0xFE;
  const ByteGroup group(bytes + 1);
  EXPECT_EQ(group.matching(0xFE), (1u << 3) | (1u << 15));
  EXPECT_EQ(group.matching(17), 1u << 0);  // byte 1 of the array
  EXPECT_EQ(group.matching(0), 0u);        // byte 0 lies before the group
  EXPECT_EQ(group.matching(0x7F), 0u);
}

}  // namespace
}  // namespace geotally
