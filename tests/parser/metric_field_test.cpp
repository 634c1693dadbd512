/*
 * Checks how result fields, named by a key and a metric suffix, become counters in a StatsMap. A
 * whole LogRecord goes through addResultRecord, a single named field through processMetricField,
 * and a bare value text through addResultValue. The helpers build a fresh record and map for each
 * case, then compare the map with a list of keys and figures.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/parser.h"
#include "parser/result_fields.h"

namespace geotally {
namespace {

struct Field {
  std::string name;
  std::uint64_t value;
};

StatsMap assemble(const std::vector<Field>& fields) {
  LogRecord record;
  for (const Field& field : fields) record.SetUnsignedField(field.name, field.value);
  StatsMap stats;
  addResultRecord(stats, record);
  return stats;
}

struct Expected {
  std::string key;
  std::int64_t traffic, visits, unique;
};

// The size check catches keys that should not be there, and the lookups catch those that are
// missing, so expected must name each key once. A failed ASSERT leaves only this function, and the
// calling test goes on to its next case.
void expectStats(const StatsMap& stats, const std::vector<Expected>& expected) {
  EXPECT_EQ(stats.size(), expected.size());
  for (const Expected& e : expected) {
    auto found = stats.find(e.key);
    ASSERT_NE(found, stats.end()) << "missing key '" << e.key << "'";
    EXPECT_EQ(found->second.Traffic, e.traffic) << e.key;
    EXPECT_EQ(found->second.Visits, e.visits) << e.key;
    EXPECT_EQ(found->second.UniqueVisits, e.unique) << e.key;
  }
}

TEST(StatisticsAssembly, SuffixRules) {
  struct Case {
    std::string name;
    std::vector<Field> fields;
    std::vector<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"three metrics of one country",
       {{"US_traffic", 1234}, {"US_visits", 10}, {"US_unique", 3}},
       {{"US", 1234, 10, 3}}},
      {"no suffix: ignored", {{"US_bytes", 5}, {"traffic", 1}}, {}},
      {"suffix test is case-sensitive", {{"US_Traffic", 5}, {"US_VISITS", 1}}, {}},
      {"name equal to a suffix gives the empty key", {{"_visits", 7}}, {{"", 0, 7, 0}}},
      {"only the last suffix is cut", {{"X_traffic_traffic", 9}}, {{"X_traffic", 9, 0, 0}}},
      {"fixed texts are keys like any other",
       {{"Invalid IP address._visits", 2}},
       {{"Invalid IP address.", 0, 2, 0}}},
      {"a value above the signed range leaves the counter at 0 but makes the entry",
       {{"DE_traffic", 9223372036854775808u}, {"DE_visits", 4}, {"DE_unique", 2}},
       {{"DE", 0, 4, 2}}},
      {"largest readable value", {{"FR_traffic", 9223372036854775807u}},
       {{"FR", 9223372036854775807, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectStats(assemble(c.fields), c.expected);
  }
}

TEST(StatisticsAssembly, UnreadableValueStillMakesTheEntry) {
  LogRecord record;
  // The text is put in as it stands, since SetUnsignedField could only give a readable number. The
  // key must appear with its counters at 0.
  record.appendView("NL_visits", "not a number");
  StatsMap stats;
  processMetricField(stats, "NL_visits", record, "_visits", &LogStats::Visits);
  expectStats(stats, {{"NL", 0, 0, 0}});
}

// Values are the decimal texts of unsigned totals and nothing else: the
// log's integer forms (signs, bases, underscores) are no totals.
TEST(StatisticsAssembly, ResultValueTexts) {
  struct Case {
    std::string value;
    std::int64_t counter;  // starting at 5
  };
  // The counter starts at 5, so 9223372036854775802 brings it exactly to the signed maximum, while
  // 9223372036854775808 is one above the readable range and is ignored. A refused text leaves the
  // 5 untouched rather than setting it to 0.
  const std::vector<Case> cases = {
      {"0", 5},
      {"7", 12},
      {"9223372036854775802", 9223372036854775807},
      {"9223372036854775808", 5},
      {"18446744073709551615", 5},
      {"18446744073709551616", 5},
      {"00000000000000000000001", 5},
      {"010", 5},
      {"0x10", 5},
      {"1_000", 5},
      {"+3", 5},
      {"-3", 5},
      {"", 5},
      {"12a", 5},
      {" 1", 5},
  };
  for (const Case& c : cases) {
    std::int64_t counter = 5;
    addResultValue(counter, c.value);
    EXPECT_EQ(counter, c.counter) << "'" << c.value << "'";
  }
}

TEST(StatisticsAssembly, SeveralRecordsAddUpAndWrapAround) {
  LogRecord first;
  first.SetUnsignedField("US_visits", 9223372036854775807u);
  LogRecord second;
  second.SetUnsignedField("US_visits", 2);
  StatsMap stats;
  // Both values are readable on their own, but their sum is 2^63 + 1, which wraps to -2^63 + 1,
  // the figure expected below.
  for (const LogRecord* record : {&first, &second}) {
    processMetricField(stats, "US_visits", *record, "_visits", &LogStats::Visits);
  }
  expectStats(stats, {{"US", 0, -9223372036854775807, 0}});
}

}  // namespace
}  // namespace geotally
