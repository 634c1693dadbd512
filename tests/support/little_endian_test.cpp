#include "support/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace geotally {
namespace {

// From an odd address, so that a load that assumed alignment would show.
TEST(LittleEndian, ReadsTheLeastSignificantByteFirstAtAnyAlignment) {
  alignas(16)
      const unsigned char bytes[20] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                       0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xFF, 0xEE, 0xDD};
  const unsigned char* odd = bytes + 1;
  EXPECT_EQ(loadLittleEndian<std::uint16_t>(odd), 0x0201u);
  EXPECT_EQ(loadLittleEndian<std::uint32_t>(odd), 0x04030201u);
  EXPECT_EQ(loadLittleEndian<std::uint64_t>(odd), 0x0807060504030201u);
  const unsigned __int128 all = loadLittleEndian<unsigned __int128>(odd);
  EXPECT_EQ(static_cast<std::uint64_t>(all), 0x0807060504030201u);
  EXPECT_EQ(static_cast<std::uint64_t>(all >> 64), 0x100F0E0D0C0B0A09u);
  // Every size the database's range column may have, the sizes read in one
  // load among them.
  EXPECT_EQ(loadLittleEndian(odd, 0), 0u);
  EXPECT_EQ(loadLittleEndian(odd, 3), 0x030201u);
  EXPECT_EQ(loadLittleEndian(odd, 4), 0x04030201u);
  EXPECT_EQ(loadLittleEndian(odd, 16), all);
  EXPECT_EQ(static_cast<std::uint64_t>(loadLittleEndian(bytes + 16, 4)), 0xDDEEFF10u);
}

}  // namespace
}  // namespace geotally
