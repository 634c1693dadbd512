#include "parser/traffic_reducer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "logformat/line_format.h"
#include "logformat/pipeline.h"
#include "makegeodb/bin_writer.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"
#include "totals/run_totals.h"

namespace geotally {
namespace {

// The text the database gives for an address outside its ranges. It serves as a key here, so it
// has to match byte for byte.
constexpr std::string_view kUnavailable =
    "This parameter is unavailable for selected data file. Please upgrade the data file.";

std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// 192.0.2.0/25 is US, 192.0.2.128/25 DE, 192.0.3.0/24 has an empty country
// code; nothing below 192.0.2.0 is covered, and the file has no IPv6 table,
// so an IPv6 lookup fails.
std::string testDatabase() {
  makegeodb::Database database;
  database.type = 1;
  // A row holds only the start of its range, which runs up to the start of the next row, so the
  // rows must be in ascending order. The last range is closed by end, itself the first address no
  // longer covered.
  database.ipv4.rows = {
      {ipv4(192, 0, 2, 0), {makegeodb::Country{"US", "United States"}}},
      {ipv4(192, 0, 2, 128), {makegeodb::Country{"DE", "Germany"}}},
      {ipv4(192, 0, 3, 0), {makegeodb::Country{"", ""}}},
  };
  database.ipv4.end = ipv4(192, 0, 4, 0);
  return *makegeodb::encodeDatabase(database);
}

class TrafficReducerTest : public ::testing::Test {
 protected:
  TrafficReducerTest()
      : db_(std::move(*OpenGeoDatabase(dir_.write("test.bin", testDatabase())))),
        format_(*CompileLineFormat(accessLogFormat)) {}

  // The totals of the given lines, each of which must match, as name to
  // value: "K_traffic", "K_visits" and "K_unique" for each country key K.
  // The lines go through a pipeline as a run has it: small blocks, so that
  // they are shared out among the workers.
  std::map<std::string, std::uint64_t> totalsOf(const GeoDatabase& db,
                                                const std::vector<std::string>& lines,
                                                Instant start = {}, std::size_t threads = 0) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    testing::MemoryStream stream(text, 4096);
    TrafficReducer reducer(Window{start});
    std::unique_ptr<ParsePipeline> pipeline =
        RunParsePipeline(stream, format_, reducer, {.workers = 3, .blockBytes = 4096});
    EXPECT_FALSE(pipeline->results().take().has_value()) << "no result record";
    EXPECT_TRUE(pipeline->finish().has_value());
    EXPECT_EQ(pipeline->linesMatched(), lines.size());
    const TableParts table = reducer.takeParts(2);
    const Result<CountryTotals> totals =
        countryTotals(db, table, AddedTallies(), std::nullopt, threads);
    EXPECT_TRUE(totals.has_value());
    std::map<std::string, std::uint64_t> fields;
    if (!totals) return fields;
    for (std::size_t k = 0; k < totals->keys.size(); ++k) {
      const CountryTotals::Figures& figures = totals->figures[k];
      fields[totals->keys[k] + "_traffic"] = figures.bytes;
      fields[totals->keys[k] + "_visits"] = figures.requests;
      fields[totals->keys[k] + "_unique"] = figures.addresses;
    }
    return fields;
  }

  // The same, of the test's database, with the values as decimal texts.
  std::map<std::string, std::string> reduce(const std::vector<std::string>& lines,
                                            Instant start = {}) {
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : totalsOf(*db_, lines, start)) {
      fields.emplace(name, std::to_string(value));
    }
    return fields;
  }

  // Declared first because db_ is opened from a file written through it, and destroyed last for
  // the same reason.
  testing::TempDir dir_;
  std::unique_ptr<GeoDatabase> db_;
  LineFormat format_;
};

std::string line(std::string_view address, std::string_view time, std::string_view bytes) {
  return std::string(address) + " - - [" + std::string(time) + "] \"GET / HTTP/1.1\" 200 " +
         std::string(bytes) + " \"-\" \"agent\"";
}

// This is 20:55:36 UTC.
constexpr std::string_view kSomeTime = "10/Oct/2000:13:55:36 -0700";

// Every field of the result record: per country, and under the fixed texts
// and the empty code that the database gives as keys like any other.
TEST_F(TrafficReducerTest, ResultFieldsPerKey) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::map<std::string, std::string> fields;
  };
  const std::string invalid = "Invalid IP address.";
  const std::string uncovered(kUnavailable);
  const std::vector<Case> cases = {
      {"countries",
       {line("192.0.2.1", kSomeTime, "100"), line("192.0.2.1", kSomeTime, "50"),
        line("192.0.2.2", kSomeTime, "0x10"), line("192.0.2.200", kSomeTime, "7")},
       {{"US_traffic", "166"},
        {"US_visits", "3"},
        {"US_unique", "2"},
        {"DE_traffic", "7"},
        {"DE_visits", "1"},
        {"DE_unique", "1"}}},
      {"fixed texts and the empty code",
       {line("-", kSomeTime, "1"), line("01.2.3.4", kSomeTime, "2"),
        line("10.0.0.1", kSomeTime, "4"), line("192.0.3.9", kSomeTime, "8")},
       {{invalid + "_traffic", "3"},
        {invalid + "_visits", "2"},
        {invalid + "_unique", "2"},
        {uncovered + "_traffic", "4"},
        {uncovered + "_visits", "1"},
        {uncovered + "_unique", "1"},
        {"_traffic", "8"},
        {"_visits", "1"},
        {"_unique", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(reduce(c.lines), c.fields) << c.name;
}

TEST_F(TrafficReducerTest, WhichRecordsAreSkipped) {
  struct Case {
    std::string name;
    std::string line;
  };
  const std::vector<Case> skipped = {
      {"byte count is a hyphen", line("192.0.2.1", kSomeTime, "-")},
      {"byte count above the signed range", line("192.0.2.1", kSomeTime, "9223372036854775808")},
      {"empty time", line("192.0.2.1", "", "5")},
      {"time that is no timestamp", line("192.0.2.1", "yesterday", "5")},
      {"one-digit day", line("192.0.2.1", "1/Oct/2000:13:55:36 -0700", "5")},
      {"offset with a colon", line("192.0.2.1", "10/Oct/2000:13:55:36 -07:00", "5")},
      {"empty address",
       " - - [" + std::string(kSomeTime) + "] \"GET / HTTP/1.1\" 200 5 \"-\" \"a\""},
      {"IPv6 address on a file without IPv6 rows", line("2001:db8::1", kSomeTime, "5")},
  };
  for (const Case& c : skipped) {
    EXPECT_TRUE(reduce({c.line}).empty()) << c.name;
  }
}

TEST_F(TrafficReducerTest, AddressTextsCountAsWritten) {
  // The second line writes the same address in its IPv4-mapped form. It finds the same country,
  // but as another text it makes a second unique visit.
  const auto fields = reduce({
      line("192.0.2.1", kSomeTime, "1"),
      line("::ffff:192.0.2.1", kSomeTime, "1"),
      line("192.0.2.1", kSomeTime, "1"),
  });
  EXPECT_EQ(fields.at("US_visits"), "3");
  EXPECT_EQ(fields.at("US_unique"), "2");
}

TEST_F(TrafficReducerTest, NegativeByteCountsWrapAround) {
  // Totals are unsigned 64-bit sums, so -5 alone shows as 2^64 - 5. Adding 10 wraps past zero to
  // 5, which means a negative count still lowers the total correctly.
  EXPECT_EQ(reduce({line("192.0.2.1", kSomeTime, "-5")}).at("US_traffic"), "18446744073709551611");
  EXPECT_EQ(reduce({line("192.0.2.1", kSomeTime, "-5"), line("192.0.2.2", kSomeTime, "10")})
                .at("US_traffic"),
            "5");
}

TEST_F(TrafficReducerTest, StartTimeIsInclusiveToTheNanosecond) {
  // 10/Oct/2000:20:55:36 UTC.
  const Instant start = instantFromCivil(2000, 10, 10, 20, 55, 36, 0);
  // The first, second and fourth lines are all exactly the start, written with different offsets,
  // and the month is read in any letter case.
  const std::vector<std::string> counted = {
      line("192.0.2.1", "10/Oct/2000:13:55:36 -0700", "1"),
      line("192.0.2.2", "10/Oct/2000:20:55:36 +0000", "1"),
      line("192.0.2.3", "10/oct/2000:20:55:37 +0000", "1"),
      line("192.0.2.4", "10/OCT/2000:21:55:36 +0100", "1"),
  };
  // The first is a millisecond too early. The second shows the start's clock time, but its offset
  // of one minute puts it at 20:54:36 UTC.
  const std::vector<std::string> skipped = {
      line("192.0.2.5", "10/Oct/2000:20:55:35.999 +0000", "1"),
      line("192.0.2.6", "10/Oct/2000:20:55:36 +0001", "1"),
  };
  std::vector<std::string> all = counted;
  all.insert(all.end(), skipped.begin(), skipped.end());
  const auto fields = reduce(all, start);
  // The addresses all differ, so a skipped line that slipped through would raise both figures.
  EXPECT_EQ(fields.at("US_visits"), "4");
  EXPECT_EQ(fields.at("US_unique"), "4");
}

// The last timestamp text is remembered; a changed text must be read anew
// even when it differs only in its last byte.
TEST_F(TrafficReducerTest, NeighbouringTimestampsAreEachJudged) {
  const Instant start = instantFromCivil(2000, 10, 10, 12, 0, 0, 0);
  // Each time is repeated so that the remembered text is used, and the last line goes back to the
  // early time, so a judgement kept from the line before would count it wrongly.
  const auto fields = reduce(
      {
          line("192.0.2.1", "10/Oct/2000:11:59:59 +0000", "1"),
          line("192.0.2.2", "10/Oct/2000:11:59:59 +0000", "1"),
          line("192.0.2.3", "10/Oct/2000:12:00:00 +0000", "1"),
          line("192.0.2.4", "10/Oct/2000:12:00:00 +0000", "1"),
          line("192.0.2.5", "10/Oct/2000:11:59:59 +0000", "1"),
      },
      start);
  EXPECT_EQ(fields.at("US_visits"), "2");
}

// Enough addresses that their lookups are shared out among threads.
TEST_F(TrafficReducerTest, ManyAddressesAddUp) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    std::string address = "192.0.2.";
    address += std::to_string(i % 256);
    if (i >= 256) address = "host" + std::to_string(i);  // counted as invalid addresses
    lines.push_back(line(address, kSomeTime, "2"));
  }
  const auto fields = reduce(lines);
  EXPECT_EQ(fields.at("US_unique"), "128");
  EXPECT_EQ(fields.at("DE_unique"), "128");
  EXPECT_EQ(fields.at("Invalid IP address._unique"), "19744");
  EXPECT_EQ(fields.at("Invalid IP address._traffic"), "39488");
}

// Enough addresses of both families for the lookups to be shared out among
// threads and cut into many blocks of the number space: the totals are those
// of looking up every record's address on its own. Some ranges share a
// country, some addresses are written in other forms, and some are no
// address at all.
TEST_F(TrafficReducerTest, ManyAddressesGiveWhatLookingUpEachRecordGives) {
  // More countries than a cache of them might hold, and an empty code.
  std::vector<std::string> codes = {""};
  for (char first = 'A'; first <= 'J'; ++first) {
    for (char second = 'A'; second <= 'Z'; ++second) codes.push_back({first, second});
  }
  makegeodb::Database database;
  database.type = 1;
  std::mt19937_64 random(7);
  for (std::uint64_t from = 0; from < (std::uint64_t{1} << 32); from += 1 + random() % (1u << 22)) {
    database.ipv4.rows.push_back(
        {from, {makegeodb::Country{codes[random() % codes.size()], "Name"}}});
  }
  for (Uint128 from = 0; from < (Uint128{1} << 127); from += 1 + (Uint128{random()} << 60)) {
    database.ipv6.rows.push_back(
        {from, {makegeodb::Country{codes[random() % codes.size()], "Name"}}});
  }
  const std::unique_ptr<GeoDatabase> db =
      std::move(*OpenGeoDatabase(dir_.write("many.bin", *makegeodb::encodeDatabase(database))));

  std::vector<std::string> addresses;
  for (int i = 0; i < 30000; ++i) {
    char text[64];
    const std::uint64_t value = random();
    switch (i % 5) {
      case 0:
      case 1:
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(value >> 24 & 255),
                      unsigned(value >> 16 & 255), unsigned(value >> 8 & 255),
                      unsigned(value & 255));
        break;
      case 2:
        std::snprintf(text, sizeof text, "%x:%x:%x:%x::%x", unsigned(value >> 49 & 0x7fff),
                      unsigned(value >> 32 & 0xffff), unsigned(value >> 16 & 0xffff),
                      unsigned(value & 0xffff), unsigned(i));
        break;
      case 3:
        std::snprintf(text, sizeof text, "::ffff:%u.%u.%u.%u", unsigned(value >> 24 & 255),
                      unsigned(value >> 16 & 255), unsigned(value >> 8 & 255),
                      unsigned(value & 255));
        break;
      default:
        std::snprintf(text, sizeof text, "%s", i % 10 == 4 ? "host" : "010.0.0.1");
    }
    addresses.push_back(text);
  }

  std::map<std::string, std::uint64_t> expected;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 60000; ++i) {
    const std::string& address = addresses[i < addresses.size() ? i : random() % addresses.size()];
    const int bytes = static_cast<int>(i % 1000);
    lines.push_back(line(address, kSomeTime, std::to_string(bytes)));
    const Result<std::string> country = db->lookupCountry(address);
    ASSERT_TRUE(country.has_value()) << address;
    expected[*country + "_traffic"] += bytes;
    expected[*country + "_visits"] += 1;
  }
  std::map<std::string, std::set<std::string>> uniques;
  for (const std::string& address : addresses) uniques[*db->lookupCountry(address)].insert(address);
  for (const auto& [country, set] : uniques) expected[country + "_unique"] = set.size();

  EXPECT_EQ(totalsOf(*db, lines, {}, 2), expected);
}

TEST_F(TrafficReducerTest, NothingCountedGivesAnEmptyResult) {
  EXPECT_TRUE(reduce({}).empty());
  // The line matches the format but lies before the start. A key without counted records gets no
  // fields at all, rather than fields holding 0.
  EXPECT_TRUE(reduce({line("192.0.2.1", "10/Oct/1999:13:55:36 -0700", "5")},
                     instantFromCivil(2000, 1, 1, 0, 0, 0, 0))
                  .empty());
}

}  // namespace
}  // namespace geotally
