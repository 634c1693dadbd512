/*
 * Formats instants on both sides of 1970 and compares the text exactly.
 */
#include "support/instant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

TEST(FormatInstant, WritesUtcInTheFormTheDateOptionsTake) {
  struct Case {
    Instant instant;
    std::string text;
  };
  // The fraction loses its trailing zeros: 500,000,000 ns is written as .5, one nanosecond needs
  // nine digits, and a whole second has no fraction or point.
  const std::vector<Case> cases = {
      {Instant{0, 0}, "1970-01-01T00:00:00"},
      {instantFromCivil(2024, 2, 29, 23, 59, 59, 0), "2024-02-29T23:59:59"},
      {instantFromCivil(2026, 12, 31, 7, 4, 5, 500'000'000), "2026-12-31T07:04:05.5"},
      {instantFromCivil(2000, 3, 1, 0, 0, 0, 1), "2000-03-01T00:00:00.000000001"},
      {instantFromCivil(1969, 12, 31, 23, 59, 59, 0), "1969-12-31T23:59:59"},
      {instantFromCivil(1, 1, 1, 0, 0, 0, 0), "0001-01-01T00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatInstant(c.instant), c.text);
}

}  // namespace
}  // namespace geotally
