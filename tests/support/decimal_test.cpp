#include "support/decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace geotally {
namespace {

TEST(ReadDecimal, DigitsOnlyWithinSixtyFourBits) {
  // 2^64 - 1, or 18446744073709551615, is the largest value that must be read; one more must be
  // refused. Leading zeros do not count towards the limit, so the same number after twenty zeros
  // is still good.
  constexpr std::uint64_t max = ~std::uint64_t{0};
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"9999999999999999999", 9999999999999999999u},  // the most digits read unchecked
      {"18446744073709551615", max},
      {"000000000000000000000018446744073709551615", max},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"184467440737095516150", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"/", std::nullopt},  // the bytes on either side of the digits
      {":", std::nullopt},
      {"\xb1", std::nullopt},  // a byte whose value less '0' wraps round
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"00000000000000000000000000000a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readDecimal(c.text), c.value) << "'" << c.text << "'";
}

TEST(ReadWideDecimal, DigitsOnlyWithin128Bits) {
  using U128 = unsigned __int128;
  constexpr U128 max = ~U128{0};
  struct Case {
    std::string text;
    std::optional<U128> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"18446744073709551616", U128{1} << 64},
      {"340282366920938463463374607431768211455", max},
      {"000340282366920938463463374607431768211455", max},
      {"340282366920938463463374607431768211456", std::nullopt},
      {"3402823669209384634633746074317682114550", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"\xb1", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(readWideDecimal(c.text) == c.value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace geotally
