#include "htmlreport/ranking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally::html {
namespace {

TEST(RankKeys, MostTrafficFirstTiesShareARankFixedKeysTakeNone) {
  const ReportData report = {
      {"DE", 500, 5, 1}, {"Invalid IP address.", 900, 9, 2},
      {"FR", 700, 1, 1}, {"US", 700, 3, 1},
      {"-", 700, 2, 1},  {"BR", 100, 1, 1},
      {"IT", 100, 1, 1},
  };
  struct Expected {
    std::string key;
    int rank;
  };
  const std::vector<Expected> expected = {
      {"Invalid IP address.", 0}, {"US", 1}, {"-", 0}, {"FR", 1}, {"DE", 3}, {"BR", 4}, {"IT", 4},
  };
  const std::vector<RankedRow> rows = rankKeys(report);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].stats->key, expected[i].key) << i;
    EXPECT_EQ(rows[i].rank, expected[i].rank) << i;
  }
}

TEST(RankKeys, OrderDoesNotDependOnTheReportsOrder) {
  // With all figures equal only the key decides, compared as unsigned bytes. As a signed char,
  // 0xFF would sort before "B" instead of last.
  ReportData report = {{"b", 1, 1, 1}, {"B", 1, 1, 1}, {"", 1, 1, 1}, {"\xFF", 1, 1, 1}};
  std::vector<std::string> first;
  for (const RankedRow& row : rankKeys(report)) first.push_back(row.stats->key);
  EXPECT_EQ(first, (std::vector<std::string>{"", "B", "b", "\xFF"}));
  std::reverse(report.begin(), report.end());
  std::vector<std::string> second;
  for (const RankedRow& row : rankKeys(report)) second.push_back(row.stats->key);
  EXPECT_EQ(first, second);
}

TEST(ClassifyKey, FixedTextsAreNotCountries) {
  EXPECT_EQ(classifyKey("US"), KeyKind::country);
  EXPECT_EQ(classifyKey("XK"), KeyKind::country);
  EXPECT_EQ(classifyKey("-"), KeyKind::noCountry);
  EXPECT_EQ(classifyKey(""), KeyKind::empty);
  EXPECT_EQ(classifyKey("Invalid IP address."), KeyKind::invalidAddress);
  EXPECT_EQ(
      classifyKey(
          "This parameter is unavailable for selected data file. Please upgrade the data file."),
      KeyKind::unavailable);
  for (const char* other : {"us", "USA", "U", "U1", "<b>", "Invalid IP address"}) {
    EXPECT_EQ(classifyKey(other), KeyKind::other) << other;
  }
}

}  // namespace
}  // namespace geotally::html
