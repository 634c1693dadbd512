#include "geodb/country_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "geodb/database_fixtures.h"

namespace geotally {
namespace {

using namespace testing::geodb;

// The countries that walks over each family give, with the addresses in
// increasing (or, to check that the walk still gives the right results,
// decreasing) order of their numbers; invalid texts get no walk.
std::vector<Result<std::string>> walkCountries(const GeoDatabase& db,
                                               const std::vector<std::string_view>& addresses,
                                               bool increasing) {
  std::vector<Result<std::string>> results(addresses.size(), std::string(kInvalidAddressText));
  for (AddressFamily family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
    std::vector<std::pair<Uint128, std::size_t>> order;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::optional<AddressNumber> number = classifyAddress(addresses[i]);
      if (number && number->family == family) order.emplace_back(number->number, i);
    }
    std::sort(order.begin(), order.end());
    if (!increasing) std::reverse(order.begin(), order.end());
    CountryWalk walk(db, family);
    for (const auto& [number, i] : order) results[i] = walk.countryOf(number);
  }
  return results;
}

// Walks along the rows give what one lookup at a time gives, address by
// address, in either order, on sound files and on hostile ones: where the
// rows the database checked end, the walk must search as a lookup does.
TEST(CountryWalk, AgreesWithOneLookupAtATime) {
  const std::vector<std::string> texts = probeAddresses();
  const std::vector<std::string_view> addresses(texts.begin(), texts.end());
  const auto describe = [](const Result<std::string>& result) {
    return result ? "country " + *result : "failure " + result.error().message();
  };
  const std::vector<std::string> files = hostileFiles();
  for (std::size_t file = 0; file < files.size(); ++file) {
    for (std::size_t blocks : {std::size_t{0}, BlockCache::kDefaultBlockCount}) {
      const Opened opened = openBytes(files[file], blocks);
      const std::vector<Result<std::string>> walked =
          walkCountries(*opened.database, addresses, true);
      const std::vector<Result<std::string>> walkedBack =
          walkCountries(*opened.database, addresses, false);
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string expected = describe(opened.database->lookupCountry(addresses[i]));
        SCOPED_TRACE(::testing::Message() << '"' << addresses[i] << "\" in file " << file
                                          << " with " << blocks << " blocks");
        EXPECT_EQ(describe(walked[i]), expected) << "walking";
        EXPECT_EQ(describe(walkedBack[i]), expected) << "walking back";
      }
    }
  }
  const GeoDatabase unopened;
  for (const Result<std::string>& result : walkCountries(unopened, addresses, true)) {
    EXPECT_TRUE(result.has_value());
  }
}

// What the walk may rely on: every row, the range column of the row after
// the last included, in memory and with lower bounds in order; nothing for
// a file read through the cache, and only the rows up to the first whose
// successor's bound goes down.
TEST(OrderedRows, AreTheRowsInMemoryWhoseLowerBoundsNeverDecrease) {
  const makegeodb::Database sound = countries(true);
  const Opened whole = open(sound);
  const GeoDatabase::OrderedRows ipv4 = whole.database->orderedRows(AddressFamily::ipv4);
  EXPECT_EQ(ipv4.count, sound.ipv4.rows.size());
  EXPECT_NE(ipv4.first, nullptr);
  EXPECT_NE(ipv4.index, nullptr);
  EXPECT_EQ(whole.database->orderedRows(AddressFamily::ipv6).count, sound.ipv6.rows.size());

  EXPECT_EQ(open(countries(false)).database->orderedRows(AddressFamily::ipv4).index, nullptr);
  EXPECT_EQ(open(sound, 0).database->orderedRows(AddressFamily::ipv4).count, 0u);

  makegeodb::Database unsorted = countries(true);
  std::swap(unsorted.ipv4.rows[2], unsorted.ipv4.rows[5]);
  EXPECT_EQ(open(unsorted).database->orderedRows(AddressFamily::ipv4).count, 2u);
}

}  // namespace
}  // namespace geotally
