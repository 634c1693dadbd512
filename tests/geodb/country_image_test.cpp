#include "geodb/country_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/data/maxmind_writer.h"
#include "geodb/geo_database.h"
#include "geodb/maxmind_ranges.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using benchdata::countryRecord;
using benchdata::MmdbFile;
using testing::TempDir;

constexpr std::uint32_t kTopAddress = 0xffffffff;

// Some thousands of IPv4 networks in turn of a few countries, with gaps, so
// that the rows fill many blocks; a network of its own at the top address,
// which the table leaves out as a row; and some IPv6 networks.
std::string manyRanges() {
  MmdbFile file;
  file.recordSize = 24;
  const std::vector<std::string> codes = {"AU", "CN", "US", "DE", "ZA", "BR"};
  for (std::uint32_t network = 0; network < 6000; ++network) {
    if (network % 7 == 3) continue;  // a gap
    file.networks.push_back({(Uint128{0x0a000000} + network * 256), 96 + 24,
                             countryRecord(codes[network % codes.size()])});
  }
  file.networks.push_back({kTopAddress, 128, countryRecord("ZW")});
  for (std::uint32_t network = 0; network < 500; ++network) {
    file.networks.push_back({(Uint128{0x2a00} << 112) + (Uint128{network} << 80), 48,
                             countryRecord(codes[network % 4])});
  }
  return benchdata::encodeMmdb(file);
}

// Hands a writer the ranges without telling it the tree's size, so that
// it starts from no room and makes more batch by batch.
class Unannounced final : public CountryRangeSink {
 public:
  explicit Unannounced(CountryImageWriter& writer) : writer_(writer) {}
  void expect(std::uint64_t) override {}
  void add(AddressFamily family, std::span<const CountryRange> ranges) override {
    writer_.add(family, ranges);
  }
  void repeatIpv4AsIpv6() override { writer_.repeatIpv4AsIpv6(); }

 private:
  CountryImageWriter& writer_;
};

std::string imageOf(const std::string& path, CountryImageWriter& writer, CountryRangeSink& sink) {
  const Result<MaxMindCountries> walked = walkMaxMindFile(path, sink);
  EXPECT_TRUE(walked) << walked.error().message();
  Result<BlockCache> held = writer.finish(path, walked->countries, 24, 6, 1);
  EXPECT_TRUE(held) << held.error().message();
  const std::span<const char> bytes = held->wholeFile();
  return {bytes.begin(), bytes.end()};
}

TEST(CountryImage, MakesTheSameBytesHoweverItsMemoryGrows) {
  const TempDir directory;
  const std::string path = directory.write("many.mmdb", manyRanges());
  CountryImageWriter sized;
  const std::string expected = imageOf(path, sized, sized);
  CountryImageWriter growing(1);
  Unannounced unannounced(growing);
  const std::string grown = imageOf(path, growing, unannounced);
  EXPECT_GT(expected.size(), 16 * BlockCache::kBlockSize);
  EXPECT_TRUE(grown == expected) << "sizes " << grown.size() << " and " << expected.size();
}

// Every range's first address, and the one before it, give the range's
// country and the one before's: the rows are the ranges, the IPv4 space
// once more at ::/96 among them. The top address is looked up as the one
// below it, as in a database that make-geodb writes.
TEST(CountryImage, RowsGiveTheRangesCountries) {
  const TempDir directory;
  const std::string path = directory.write("many.mmdb", manyRanges());
  const Result<MaxMindRanges> ranges = readMaxMindRanges(path);
  ASSERT_TRUE(ranges) << ranges.error().message();
  ASSERT_GT(ranges->ipv4.size(), 5000u);
  ASSERT_EQ(ranges->ipv4.back().from, Uint128{kTopAddress});
  const Result<std::unique_ptr<GeoDatabase>> db = OpenGeoDatabase(path);
  ASSERT_TRUE(db) << db.error().message();
  for (const AddressFamily family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
    const std::vector<CountryRange>& list =
        family == AddressFamily::ipv4 ? ranges->ipv4 : ranges->ipv6;
    const Uint128 top = family == AddressFamily::ipv4 ? Uint128{kTopAddress} : ~Uint128{0};
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string& country = ranges->countries[list[i].country];
      const std::string& before = i > 0 ? ranges->countries[list[i - 1].country] : country;
      EXPECT_EQ(*(*db)->lookupCountryOf({family, list[i].from}),
                list[i].from == top ? before : country)
          << i;
      if (i > 0) {
        EXPECT_EQ(*(*db)->lookupCountryOf({family, list[i].from - 1}), before) << i;
      }
    }
  }
}

}  // namespace
}  // namespace geotally
