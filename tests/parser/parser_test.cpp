#include "parser/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/failing_reads.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::MemoryStream;

class GeotallyRunTest : public ::testing::Test {
 protected:
  GeotallyRunTest()
      : geotally_(std::move(*NewGeotally(dir_.write(
            "db.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                          "192.0.2.0,192.0.2.255,US\n2001:db8::,2001:db8::ffff,NL\n")))))) {}

  Result<StatsMap> figures(MemoryStream& stream) const {
    Result<ParsedLogs> parsed = geotally_.run(&stream, Window{start_});
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(parsed->stats);
  }

  testing::TempDir dir_;
  Geotally geotally_;
  const Instant start_ = instantFromCivil(2026, 11, 1, 0, 0, 0, 0);
};

std::string line(std::string_view address, std::string_view bytes) {
  return std::string(address) + " - - [12/Nov/2026:08:00:00 +0100] \"GET / HTTP/1.1\" 200 " +
         std::string(bytes) + " \"-\" \"agent\"\n";
}

TEST_F(GeotallyRunTest, FiguresPerCountry) {
  std::string log;
  for (int i = 0; i < 500; ++i) {
    std::string address = "192.0.2.";
    address += std::to_string(i % 10);
    log += line(address, "3");
  }
  log += line("2001:db8::1", "0x10") + "garbage\n" + line("192.0.2.1", "-");
  MemoryStream stream(log, 1000);
  Result<StatsMap> stats = figures(stream);
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->size(), 2u);
  EXPECT_EQ(stats->at("US").Traffic, 1500);
  EXPECT_EQ(stats->at("US").Visits, 500);
  EXPECT_EQ(stats->at("US").UniqueVisits, 10);
  EXPECT_EQ(stats->at("NL").Traffic, 16);
}

// Many addresses of every kind, in many forms, through the whole run: the
// figures are those of looking up each line's address on its own.
TEST_F(GeotallyRunTest, AgreesWithALookupPerLine) {
  std::uint64_t state = 99;
  const auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
  };
  const auto hex = [](std::uint64_t value, bool upper = false) {
    char digits[17];
    std::snprintf(digits, sizeof digits, upper ? "%llX" : "%llx",
                  static_cast<unsigned long long>(value));
    return std::string(digits);
  };
  const auto decimal = [](std::uint64_t value) { return std::to_string(value); };
  // Each form from a random number r.
  const std::vector<std::function<std::string(std::uint64_t)>> forms = {
      [&](std::uint64_t r) { return "192.0.2." + decimal(r % 256); },
      [&](std::uint64_t r) { return decimal(r % 256) + "." + decimal(r / 256 % 256) + ".0.1"; },
      [&](std::uint64_t r) { return "2001:db8::" + hex(r % 70000); },
      [&](std::uint64_t r) { return "2001:DB8::" + hex(r % 5000, true); },  // not the usual form
      [&](std::uint64_t r) { return "::ffff:192.0.2." + decimal(r % 256); },
      [&](std::uint64_t r) {
        const std::string low = hex(r % 256);
        return "2002:c000:2" + std::string(2 - low.size(), '0') + low + "::1";
      },
      [&](std::uint64_t r) {
        return hex(r % 65536) + ":" + hex(r / 65536 % 65536) + "::" + hex(r % 3);
      },
      [&](std::uint64_t r) { return "host-" + decimal(r % 900) + ".example.invalid"; },
  };
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < 6000; ++i) addresses.push_back(forms[i % forms.size()](next()));
  std::string log;
  StatsMap expected;
  std::map<std::string, std::set<std::string>> unique;
  for (int i = 0; i < 30000; ++i) {
    const std::string& address = addresses[next() % addresses.size()];
    const std::uint64_t bytes = next() % 5000;
    log += line(address, std::to_string(bytes));
    const Result<std::string> country = geotally_.database().lookupCountry(address);
    if (!country) continue;
    expected[*country].Traffic += static_cast<std::int64_t>(bytes);
    expected[*country].Visits += 1;
    unique[*country].insert(address);
  }
  for (const auto& [country, texts] : unique) {
    expected[country].UniqueVisits = static_cast<std::int64_t>(texts.size());
  }
  MemoryStream stream(log, 4096);
  Result<StatsMap> stats = figures(stream);
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->size(), expected.size());
  for (const auto& [country, figures] : expected) {
    ASSERT_EQ(stats->count(country), 1u) << country;
    EXPECT_EQ(stats->at(country).Traffic, figures.Traffic) << country;
    EXPECT_EQ(stats->at(country).Visits, figures.Visits) << country;
    EXPECT_EQ(stats->at(country).UniqueVisits, figures.UniqueVisits) << country;
  }
}

std::string lineAt(std::string_view time, std::string_view address, std::string_view bytes) {
  return std::string(address) + " - - [" + std::string(time) + "] \"GET / HTTP/1.1\" 200 " +
         std::string(bytes) + " \"-\" \"agent\"\n";
}

// Every line read is counted or left out for one reason, whichever block
// and thread it was parsed on; the window is [start, end).
TEST_F(GeotallyRunTest, CountsEveryLineByWhatBecameOfIt) {
  const std::string inWindow = "01/Nov/2026:00:30:00 +0000";
  std::string log;
  for (int i = 0; i < 300; ++i) {
    log += lineAt(inWindow, "192.0.2.1", "10");                     // counted
    log += lineAt("01/Nov/2026:00:00:00 +0000", "192.0.2.2", "1");  // counted, the first
    log += lineAt("01/Nov/2026:00:59:59 +0000", "192.0.2.3", "1");  // counted, the last
    log += lineAt("31/Oct/2026:23:59:59 +0000", "192.0.2.4", "1");  // before the start
    log += lineAt("01/Nov/2026:01:00:00 +0000", "192.0.2.5", "1");  // at the end
    log += lineAt("31/Foo/2026:00:30:00 +0000", "192.0.2.6", "1");  // unreadable time
    log += lineAt(inWindow, "192.0.2.7", "-");                      // no byte count
    log += "192.0.2.8 - - " + inWindow + " \"GET / HTTP/1.1\"\n";   // not the layout
    log += "\n";                                                    // not the layout
  }
  log += lineAt(inWindow, "192.0.2.9", "1").substr(0, 20);  // cut short at the end
  const Window window{start_, instantFromCivil(2026, 11, 1, 1, 0, 0, 0)};
  MemoryStream stream(log, 1000);
  Result<ParsedLogs> parsed = geotally_.run(&stream, window);
  ASSERT_TRUE(parsed.has_value());
  const RunCounts& counts = parsed->counts;
  EXPECT_EQ(counts.linesRead, 9u * 300 + 1);
  EXPECT_EQ(counts.counted, 3u * 300);
  EXPECT_EQ(counts.beforeStart, 300u);
  EXPECT_EQ(counts.afterEnd, 300u);
  EXPECT_EQ(counts.unreadableTime, 300u);
  EXPECT_EQ(counts.noByteCount, 300u);
  EXPECT_EQ(counts.noAddress, 0u);
  EXPECT_EQ(counts.notCombinedLayout, 2u * 300 + 1);
  EXPECT_EQ(counts.firstCounted, start_);
  EXPECT_EQ(counts.lastCounted, instantFromCivil(2026, 11, 1, 0, 59, 59, 0));
  EXPECT_EQ(parsed->stats.at("US").Visits, 900);
}

TEST_F(GeotallyRunTest, EmptyStreamGivesAnEmptyMap) {
  MemoryStream stream("");
  Result<StatsMap> stats = figures(stream);
  ASSERT_TRUE(stats.has_value());
  EXPECT_TRUE(stats->empty());
}

TEST_F(GeotallyRunTest, ReadFailureIsReturnedInsteadOfPartialFigures) {
  const std::string log = line("192.0.2.1", "3") + line("192.0.2.2", "3");
  MemoryStream stream(log, 10, /*failAt=*/log.size() / 2);
  Result<StatsMap> stats = figures(stream);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().message(),
            "error parsing log files: read test stream: input/output error");
}

// A database that the system stops reading partway (an I/O error) fails the
// run, with or without a tally to save, and no tally is saved: the
// figures without the lookups that failed are not the logs'.
TEST_F(GeotallyRunTest, DatabaseReadFailureFailsTheRun) {
  const std::string path = dir_.path("db.bin");
  const std::string log = line("192.0.2.1", "3") + line("2001:db8::1", "3");
  const std::string expected =
      "error reading IP2Location database: read " + path + ": input/output error";
  const testing::FailingReads failing(BlockCache::kBlockSize);
  const auto failingGeotally = [&] {
    Result<PositionalFile> file = PositionalFile::open(path, testing::failingPread);
    EXPECT_TRUE(file.has_value());
    Result<std::unique_ptr<GeoDatabase>> db = OpenGeoDatabase(std::move(*file), 1);
    EXPECT_TRUE(db.has_value());
    return Geotally(std::move(*db));
  };

  for (const bool save : {false, true}) {
    MemoryStream logs(log);
    TallyPlan plan;
    if (save) plan.savePath = dir_.path("saved.tally");
    const Result<ParsedLogs> tallied = failingGeotally().run(&logs, Window{start_}, plan);
    ASSERT_FALSE(tallied.has_value()) << save;
    EXPECT_EQ(tallied.error().message(), "error parsing log files: " + expected) << save;
  }
  // Nothing beside the database: no tally, no file it was written to.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(""))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"db.bin"});
}

// Totals are unsigned and wrap; the report's figures are signed, and a
// total beyond their range is shown as 0 rather than negative. Every key
// has its entry, whatever its figures.
TEST(StatsOf, FiguresBeyondTheSignedRangeAreLeftOut) {
  CountryTotals totals;
  totals.add("US", {1234, 10, 3});
  totals.add("DE", {9223372036854775808u, 4, 2});
  totals.add("FR", {9223372036854775807u, 18446744073709551615u, 0});
  totals.add("Invalid IP address.", {0, 2, 2});
  totals.add("", {1, 1, 1});
  const StatsMap stats = statsOf(totals);
  ASSERT_EQ(stats.size(), 5u);
  const auto figures = [&](const std::string& key) {
    const LogStats& s = stats.at(key);
    return std::tuple{s.Traffic, s.Visits, s.UniqueVisits};
  };
  EXPECT_EQ(figures("US"), std::tuple(1234, 10, 3));
  EXPECT_EQ(figures("DE"), std::tuple(0, 4, 2));
  EXPECT_EQ(figures("FR"), std::tuple(9223372036854775807, 0, 0));
  EXPECT_EQ(figures("Invalid IP address."), std::tuple(0, 2, 2));
  EXPECT_EQ(figures(""), std::tuple(1, 1, 1));
}

}  // namespace
}  // namespace geotally
