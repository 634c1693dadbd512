/*
 * Checks the texts made from figures for people to read: byte counts rounded to three digits,
 * round byte counts, exact counts with separators, and shares. The cases sit where rounding
 * changes the number of digits or the unit, and at the ends of the integer range.
 */
#include "htmlreport/human_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace geotally::html {
namespace {

TEST(HumanUnits, BytesToThreeSignificantDigits) {
  struct Case {
    // Total has to be wider than 64 bits, since the last case is a thousand times the largest
    // std::int64_t.
    Total bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1, "1 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1234, "1.23 kB"},
      {1235, "1.24 kB"},  // rounds half away from zero
      {9995, "10.0 kB"},  // rounding carries into the next digit
      {12345, "12.3 kB"},
      {123456, "123 kB"},
      {999499, "999 kB"},
      {999500, "1.00 MB"},  // and into the next unit
      {1'200'000'000, "1.20 GB"},
      {-2048, "-2.05 kB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
      {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
      {Total(std::numeric_limits<std::int64_t>::max()) * 1000, "9.22 ZB"},
  };
  for (const Case& c : cases) {
    // The division by 1000 brings even the largest case back to a value that long long can hold.
    EXPECT_EQ(humanBytes(c.bytes), c.text) << static_cast<long long>(c.bytes / 1000);
  }
}

TEST(HumanUnits, RoundNumbersWithoutTrailingZeros) {
  EXPECT_EQ(roundBytes(50'000'000), "50 MB");
  EXPECT_EQ(roundBytes(1'000'000'000), "1 GB");
  EXPECT_EQ(roundBytes(1'500'000'000), "1.5 GB");
  EXPECT_EQ(roundBytes(49'800'000), "49.8 MB");
  EXPECT_EQ(roundBytes(100), "100 B");
  EXPECT_EQ(roundBytes(-2'000), "-2 kB");
}

TEST(HumanUnits, ExactCountsWithThousandsSeparators) {
  EXPECT_EQ(groupedDigits(0), "0");
  EXPECT_EQ(groupedDigits(999), "999");
  EXPECT_EQ(groupedDigits(1000), "1,000");
  EXPECT_EQ(groupedDigits(1234567), "1,234,567");
  EXPECT_EQ(groupedDigits(-1234567), "-1,234,567");
  // The magnitude here is one more than the largest std::int64_t, so the sign cannot be dropped by
  // negating in that type.
  EXPECT_EQ(groupedDigits(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
  EXPECT_EQ(exactBytes(1), "1 byte");
  EXPECT_EQ(exactBytes(0), "0 bytes");
  EXPECT_EQ(exactBytes(123456789), "123,456,789 bytes");
}

TEST(HumanUnits, SharesAsPercentages) {
  // The argument is a fraction of one: 0.1234 is 12.3%. Only an exact zero gives "0%", without a
  // decimal.
  EXPECT_EQ(percentText(0), "0%");
  EXPECT_EQ(percentText(1), "100.0%");
  EXPECT_EQ(percentText(0.1234L), "12.3%");
  EXPECT_EQ(percentText(0.0004L), "<0.1%");  // not shown as zero when it is not
  EXPECT_EQ(percentText(0.0006L), "0.1%");
  EXPECT_EQ(percentText(-0.25L), "-25.0%");
}

}  // namespace
}  // namespace geotally::html
