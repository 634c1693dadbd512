#include "parser/table_save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "parser/merged_tallies.h"
#include "tally/merged_entries.h"
#include "tally/tally_writer.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using Figures = std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>;

Figures figuresOf(const CountryTotals& totals) {
  Figures figures;
  for (std::size_t k = 0; k < totals.keys.size(); ++k) {
    const CountryTotals::Tally& tally = totals.totals[k];
    figures[totals.keys[k]] = {tally.bytes, tally.requests, tally.addresses};
  }
  return figures;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A table big enough to be saved in several ranges of keys a section: IPv4
// addresses from every country, IPv6 ones, texts, counts too large for an
// entry.
class TableSave : public ::testing::Test {
 protected:
  TableSave() {
    db_ = std::move(*OpenGeoDatabase(dir_.write(
        "db.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                      "0.0.0.0,99.255.255.255,US\n"
                      "100.0.0.0,199.255.255.255,DE\n"
                      "2000::,2fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,NL\n")))));
    std::mt19937 random(3);
    char text[64];
    for (int i = 0; i < 250000; ++i) {
      const std::uint32_t n = random();
      if (i % 5 == 4) {
        std::snprintf(text, sizeof text, "2%03x:db8::%x:%x", n % 0x1000, n >> 16, n & 0xffff);
      } else if (i % 997 == 0) {
        std::snprintf(text, sizeof text, "host-%u", n);
      } else {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", n >> 24, n >> 16 & 255, n >> 8 & 255,
                      n & 255);
      }
      table_.add(text, i % 1000 == 0 ? std::uint64_t{1} << 50 : n % 5000);
    }
    partitions_ = takeTableEntries(table_, 4);
  }

  std::vector<EntrySource*> fromStart() {
    again_.clear();
    std::vector<EntrySource*> sources;
    for (const auto& partition : partitions_) {
      again_.push_back(partition->fromStart());
      sources.push_back(again_.back().get());
    }
    return sources;
  }

  testing::TempDir dir_;
  std::unique_ptr<GeoDatabase> db_;
  AddressTable table_;
  std::vector<std::unique_ptr<TableEntries>> partitions_;
  std::vector<std::unique_ptr<TableEntries>> again_;
};

TEST_F(TableSave, GivesTheTallyAndTotalsOfOneMerge) {
  TallyRun run;
  run.linesRead = 250000;
  run.version = "1.0.0";
  MergedEntries merged(fromStart());
  const Result<std::string> expected = encodeTally(run, merged);
  ASSERT_TRUE(expected);
  const Result<CountryTotals> expectedTotals = resolveMerged(*db_, fromStart());
  ASSERT_TRUE(expectedTotals);
  ASSERT_GE(figuresOf(*expectedTotals).size(), 3u);

  for (const std::size_t threads : {1u, 2u, 5u}) {
    // Appended piece by piece: g++ 12 warns wrongly about a + b + c here.
    std::string name = std::to_string(threads);
    name.append(".tally");
    const std::string path = dir_.path(name);
    Result<std::unique_ptr<TallyFile>> file = TallyFile::create(path, run);
    ASSERT_TRUE(file);
    const Result<CountryTotals> totals = resolveAndSave(*db_, partitions_, threads, **file);
    ASSERT_TRUE(totals) << totals.error().message();
    EXPECT_EQ(figuresOf(*totals), figuresOf(*expectedTotals)) << threads << " threads";
    EXPECT_TRUE(readFile(path) == *expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace geotally
