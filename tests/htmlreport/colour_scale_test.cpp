#include "htmlreport/colour_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace geotally::html {
namespace {

TEST(ColourScale, StepsAtRoundNumbersBetweenTheSmallestAndLargest) {
  const std::vector<std::int64_t> traffic = {0, 1500, 30'000, 4'000'000, -5};
  const ColourScale scale = makeColourScale(traffic);
  // 1, 2, 5 per decade would make too many classes for 1.5 kB to 4 MB;
  // whole decades make five.
  EXPECT_EQ(scale.lowerBounds, (std::vector<std::int64_t>{1500, 10'000, 100'000, 1'000'000}));
  EXPECT_EQ(scale.colours.size(), scale.lowerBounds.size());
  EXPECT_EQ(scale.classOf(1500), 0);
  EXPECT_EQ(scale.classOf(9999), 0);
  EXPECT_EQ(scale.classOf(10'000), 1);
  EXPECT_EQ(scale.classOf(30'000), 1);
  EXPECT_EQ(scale.classOf(4'000'000), 3);
  EXPECT_EQ(scale.classOf(0), -1);
  EXPECT_EQ(scale.classOf(-5), -1);
}

TEST(ColourScale, NarrowRangesGetFinerStepsAndWideOnesCoarser) {
  // The smallest figure is itself the first bound, round or not. 500 lies within the range but
  // starts no class, and 5000 would lie above the largest figure.
  const std::vector<std::int64_t> narrow = {300, 4000};
  EXPECT_EQ(makeColourScale(narrow).lowerBounds, (std::vector<std::int64_t>{300, 1000, 2000}));
  // 50 MB is too close to the smallest figure to start a class.
  const std::vector<std::int64_t> beside = {49'800'000, 4'470'000'000};
  EXPECT_EQ(makeColourScale(beside).lowerBounds,
            (std::vector<std::int64_t>{49'800'000, 100'000'000, 200'000'000, 500'000'000,
                                       1'000'000'000, 2'000'000'000}));
  const std::vector<std::int64_t> wide = {1, std::numeric_limits<std::int64_t>::max()};
  const ColourScale scale = makeColourScale(wide);
  EXPECT_LE(scale.lowerBounds.size(), static_cast<std::size_t>(kMaxClasses));
  EXPECT_GE(scale.lowerBounds.size(), 5u);
  EXPECT_EQ(scale.classOf(std::numeric_limits<std::int64_t>::max()),
            static_cast<int>(scale.lowerBounds.size()) - 1);
}

TEST(ColourScale, ClassesGetDistinctColoursDarkerUpTheScaleAndNeverTheNeutralOne) {
  for (std::int64_t high : {2, 10, 1000, 1'000'000'000}) {
    const std::vector<std::int64_t> traffic = {1, high};
    const ColourScale scale = makeColourScale(traffic);
    const std::set<std::string_view> distinct(scale.colours.begin(), scale.colours.end());
    EXPECT_EQ(distinct.size(), scale.colours.size()) << high;
    EXPECT_FALSE(distinct.contains(kNoTrafficColour));
    // Sum of the channels: a rough lightness, falling class by class.
    int previous = 3 * 255 + 1;
    for (std::string_view colour : scale.colours) {
      // A colour is "#" and two hex digits per channel, so the channels start at 1, 3 and 5. The
      // first sum is compared with 766, one more than white.
      const int sum = std::stoi(std::string(colour.substr(1, 2)), nullptr, 16) +
                      std::stoi(std::string(colour.substr(3, 2)), nullptr, 16) +
                      std::stoi(std::string(colour.substr(5, 2)), nullptr, 16);
      EXPECT_LT(sum, previous) << colour;
      previous = sum;
    }
  }
}

TEST(ColourScale, OneFigureOrNoneAtAll) {
  const std::vector<std::int64_t> one = {5000, 5000};
  const ColourScale single = makeColourScale(one);
  EXPECT_EQ(single.lowerBounds, (std::vector<std::int64_t>{5000}));
  EXPECT_EQ(single.classOf(5000), 0);
  const std::vector<std::int64_t> none = {0, -3};
  EXPECT_TRUE(makeColourScale(none).lowerBounds.empty());
  // Without bounds even a positive figure has no class.
  EXPECT_EQ(makeColourScale(none).classOf(10), -1);
}

}  // namespace
}  // namespace geotally::html
