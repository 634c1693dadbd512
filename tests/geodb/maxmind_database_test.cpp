#include "geodb/maxmind_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/data/maxmind_writer.h"
#include "geodb/country_walk.h"
#include "geodb/database_fixtures.h"
#include "makegeodb/country_ranges.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using benchdata::countryRecord;
using benchdata::MmdbFile;
using benchdata::MmdbNetwork;
using benchdata::MmdbValue;
using testing::TempDir;
using testing::geodb::ip4;
using testing::geodb::ip6;

struct Listed {
  std::string first;
  std::string last;
  std::string code;
};

// One small list of our own, with gaps, in both families; the 6to4 and
// Teredo ranges here are left to the IPv4 space in a MaxMind DB file.
const std::vector<Listed> kList = {
    {"0.0.0.0", "0.255.255.255", "AA"},
    {"1.0.0.0", "1.0.0.255", "AU"},
    {"1.0.1.0", "1.0.3.255", "CN"},
    {"8.8.8.0", "8.8.8.255", "US"},
    {"192.0.2.0", "192.0.2.127", "GB"},
    {"192.0.2.128", "192.0.2.255", "DE"},
    {"203.0.113.7", "203.0.113.7", "JP"},
    {"255.255.255.0", "255.255.255.255", "ZW"},
    {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "NL"},
    {"2a00::", "2a00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "FR"},
    {"2a01::1", "2a01::7", "BE"},
    {"ffff::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ZZ"},
};

Uint128 treeAddress(const std::string& text) {
  return text.find(':') == std::string::npos ? ip4(text) : ip6(text);
}

MmdbFile fileOf(const std::vector<Listed>& list, int recordSize) {
  MmdbFile file;
  file.recordSize = recordSize;
  for (const Listed& range : list) {
    const bool ipv4 = range.first.find(':') == std::string::npos;
    for (const auto& [address, prefix] : benchdata::networksOf(
             treeAddress(range.first), treeAddress(range.last), ipv4 ? 32 : 128)) {
      file.networks.push_back({address, prefix + (ipv4 ? 96 : 0), countryRecord(range.code)});
    }
  }
  return file;
}

std::string binOf(const std::vector<Listed>& list) {
  makegeodb::CountryRanges ranges;
  const std::uint32_t input = ranges.addInput("list");
  for (const Listed& range : list) {
    const bool ipv4 = range.first.find(':') == std::string::npos;
    const makegeodb::AddressBlock block{ipv4 ? AddressFamily::ipv4 : AddressFamily::ipv6,
                                        treeAddress(range.first), treeAddress(range.last)};
    EXPECT_TRUE(ranges.add(block, range.code, "", {input, 1}));
  }
  const Result<makegeodb::Database> database = ranges.build();
  EXPECT_TRUE(database) << database.error().message();
  return testing::geodb::encode(*database);
}

struct Opened {
  std::unique_ptr<TempDir> directory = std::make_unique<TempDir>();
  Result<std::unique_ptr<GeoDatabase>> database = nullptr;
};

Opened openMmdb(const std::string& bytes, const std::string& name = "test.mmdb") {
  Opened opened;
  opened.database = OpenGeoDatabase(opened.directory->write(name, bytes));
  return opened;
}

std::string countryOf(const GeoDatabase& db, const std::string& address) {
  const Result<std::string> country = db.lookupCountry(address);
  return country ? *country : "error: " + country.error().message();
}

// Both bounds of every range and the addresses beside them, in the texts
// of every address class but ::a.b.c.d (see below).
std::vector<std::string> probes() {
  std::vector<std::string> texts = {"::ffff:1.0.1.7",
                                    "::ffff:808:808",
                                    "2002:c000:204::1",
                                    "2002:808:808::",
                                    "2001:0:4136:e378:8000:63bf:3fff:fdd2",
                                    "2001:db8::1",
                                    "64:ff9b::1.2.3.4",
                                    "fe80::1",
                                    "not an address",
                                    "01.2.3.4",
                                    "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                    "255.255.255.255"};
  for (const Listed& range : kList) {
    for (const std::string& bound : {range.first, range.last}) {
      const Uint128 value = treeAddress(bound);
      const bool ipv4 = bound.find(':') == std::string::npos;
      for (const Uint128 near : {value - 1, value, value + 1}) {
        if (!ipv4 && near <= 0xffffffffu) continue;  // wrapped round into ::/96
        char text[kMaxAddressText];
        const std::size_t length =
            ipv4 ? formatIpv4(static_cast<std::uint32_t>(near), text) : formatIpv6(near, text);
        texts.emplace_back(text, length);
      }
    }
  }
  return texts;
}

TEST(MaxMindDatabase, GivesTheCountriesOfTheBinMadeFromTheSameList) {
  TempDir directory;
  const Result<std::unique_ptr<GeoDatabase>> bin =
      OpenGeoDatabase(directory.write("list.bin", binOf(kList)));
  ASSERT_TRUE(bin) << bin.error().message();
  for (const int recordSize : {24, 28, 32}) {
    SCOPED_TRACE(recordSize);
    const Opened mmdb = openMmdb(benchdata::encodeMmdb(fileOf(kList, recordSize)));
    ASSERT_TRUE(mmdb.database) << mmdb.database.error().message();
    for (const std::string& address : probes()) {
      EXPECT_EQ(countryOf(**mmdb.database, address), countryOf(**bin, address)) << address;
      const Result<GeoRecord> record = (*mmdb.database)->LookupAll(address);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->countryShort, countryOf(**bin, address)) << address;
    }
  }
}

TEST(MaxMindDatabase, WalksGiveWhatLookupsGive) {
  const Opened mmdb = openMmdb(benchdata::encodeMmdb(fileOf(kList, 28)));
  ASSERT_TRUE(mmdb.database);
  const GeoDatabase& db = **mmdb.database;
  std::vector<AddressNumber> numbers;
  for (const std::string& text : probes()) {
    if (const std::optional<AddressNumber> number = classifyAddress(text))
      numbers.push_back(*number);
  }
  std::ranges::sort(numbers, {}, &AddressNumber::number);
  for (const AddressFamily family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
    CountryWalk walk(db, family);
    for (const AddressNumber& number : numbers) {
      if (number.family != family) continue;
      const Result<std::string>& walked = walk.countryOf(number.number);
      ASSERT_TRUE(walked);
      EXPECT_EQ(*walked, *db.lookupCountryOf(number));
    }
  }
}

// Where a MaxMind DB file keeps IPv4 in its IPv6 tree: ::a.b.c.d is the
// IPv4 space itself, not a gap as in a BIN file of the same list.
TEST(MaxMindDatabase, FindsIpv4AddressesWhereTheTreeKeepsThem) {
  const Opened mmdb = openMmdb(benchdata::encodeMmdb(fileOf(kList, 24)));
  ASSERT_TRUE(mmdb.database);
  for (const char* address :
       {"8.8.8.8", "::ffff:8.8.8.8", "::8.8.8.8", "2002:808:808::1", "2001::f7f7:f7f7"}) {
    EXPECT_EQ(countryOf(**mmdb.database, address), "US") << address;
  }
  EXPECT_EQ(countryOf(**mmdb.database, "::9.9.9.9"), "-");
}

TEST(MaxMindDatabase, TakesTheCountryKeyThatTheRecordHas) {
  const auto mapOf = [](std::vector<std::pair<std::string, MmdbValue>> entries) {
    return MmdbValue::ofMap(std::move(entries));
  };
  const auto iso = [&](const std::string& code) {
    return mapOf({{"iso_code", MmdbValue::ofText(code)}});
  };
  struct Case {
    MmdbValue record;
    std::string key;
  };
  const std::vector<Case> cases = {
      {mapOf({{"country", iso("SE")}, {"registered_country", iso("NO")}}), "SE"},
      {mapOf({{"registered_country", iso("NO")}, {"continent", iso("EU")}}), "NO"},
      {mapOf({{"country_code", MmdbValue::ofText("FI")}}), "FI"},
      {mapOf({{"country", mapOf({{"iso_code", MmdbValue::ofNumber(7)}})},
              {"country_code", MmdbValue::ofText("DK")}}),
       "DK"},
      {mapOf({{"country", iso("")}, {"registered_country", iso("IS")}}), "IS"},
      {mapOf({{"city", iso("XX")}}), "-"},
      {mapOf({}), "-"},
  };
  MmdbFile file;
  file.ipVersion = 4;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    file.networks.push_back({Uint128{i + 1} << 24, 8, cases[i].record});
  }
  const Opened mmdb = openMmdb(benchdata::encodeMmdb(file));
  ASSERT_TRUE(mmdb.database) << mmdb.database.error().message();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(countryOf(**mmdb.database, std::to_string(i + 1) + ".1.2.3"), cases[i].key) << i;
  }
  // Outside every network, and IPv6 in a file of IPv4 alone: the key of a
  // gap. IPv4 texts of IPv6 still find their IPv4 country.
  EXPECT_EQ(countryOf(**mmdb.database, "100.1.2.3"), "-");
  EXPECT_EQ(countryOf(**mmdb.database, "2a00::1"), "-");
  EXPECT_EQ(countryOf(**mmdb.database, "::ffff:1.1.2.3"), "SE");
  EXPECT_EQ(countryOf(**mmdb.database, "bad"), kInvalidAddressText);
}

TEST(MaxMindDatabase, KeepsWhatTheFileSaysOfItself) {
  MmdbFile file = fileOf(kList, 28);
  file.databaseType = "GeoLite2-Country";
  file.description = "GeoLite2 Country database";
  const Opened mmdb = openMmdb(benchdata::encodeMmdb(file));
  ASSERT_TRUE(mmdb.database);
  const std::optional<MaxMindOrigin>& origin = (*mmdb.database)->maxMindOrigin();
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->databaseType, "GeoLite2-Country");
  EXPECT_EQ(origin->description, "GeoLite2 Country database");
  EXPECT_EQ(origin->buildEpoch, file.buildEpoch);
  EXPECT_EQ((*mmdb.database)->header().year, 24);
  EXPECT_EQ((*mmdb.database)->header().month, 6);
  EXPECT_EQ((*mmdb.database)->header().day, 1);

  TempDir directory;
  const Result<std::unique_ptr<GeoDatabase>> bin =
      OpenGeoDatabase(directory.write("list.bin", binOf(kList)));
  ASSERT_TRUE(bin);
  EXPECT_FALSE((*bin)->maxMindOrigin());
}

// Records as the tree stores them: node numbers, the node count for
// nothing, and data pointers from dataStart on.
using Nodes = std::vector<std::array<std::uint64_t, 2>>;

TEST(MaxMindDatabase, RefusesHostileFilesWithOneMessage) {
  const std::string whole = benchdata::encodeMmdb(fileOf(kList, 28));
  const auto adjusted = [](std::function<void(Nodes&, std::uint64_t)> adjust,
                           std::optional<std::uint32_t> nodes = {},
                           std::optional<int> recordSize = {}) {
    MmdbFile file = fileOf(kList, 28);
    file.adjustTree = std::move(adjust);
    file.statedNodeCount = nodes;
    file.statedRecordSize = recordSize;
    return benchdata::encodeMmdb(file);
  };
  MmdbFile notMap = fileOf(kList, 28);
  notMap.networks.push_back({ip6("2a02::"), 16, MmdbValue::ofText("US")});
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // what the message holds
  };
  const std::vector<Case> cases = {
      {"loop", adjusted([](Nodes& nodes, std::uint64_t) { nodes[5][0] = 0; }), "the tree loops"},
      {"shared branches", adjusted([](Nodes& nodes, std::uint64_t dataStart) {
         for (std::size_t i = 0; i < 40; ++i) nodes[i] = {i + 1, i + 1};
         nodes[40] = {dataStart, dataStart + 0};
       }),
       "more paths than nodes"},
      {"pointer past the data",
       adjusted([](Nodes& nodes, std::uint64_t dataStart) { nodes[3][1] = dataStart + 100000; }),
       "a data pointer lies outside the data section"},
      {"pointer into the separator",
       adjusted([](Nodes& nodes, std::uint64_t dataStart) { nodes[3][1] = dataStart - 5; }),
       "a data pointer lies outside the data section"},
      {"pointer to the middle of a record",
       adjusted([](Nodes& nodes, std::uint64_t dataStart) { nodes[3][1] = dataStart + 3; }),
       "data record at offset 3: "},
      {"node count too large", adjusted(nullptr, 1u << 26), "MaxMind DB "},
      {"node count too small", adjusted(nullptr, 40), "MaxMind DB "},
      {"record size of another kind", adjusted(nullptr, {}, 32), "MaxMind DB "},
      {"record size unknown", adjusted(nullptr, {}, 20), "MaxMind DB "},
      {"record not a map", benchdata::encodeMmdb(notMap), "not a map"},
      {"metadata cut", whole.substr(0, whole.size() - 30), "MaxMind DB "},
      {"cut before the metadata", whole.substr(0, whole.size() / 2),
       "no MaxMind DB metadata at its end (cut short?), and as BIN: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened mmdb = openMmdb(c.bytes);
    ASSERT_FALSE(mmdb.database);
    EXPECT_NE(mmdb.database.error().message().find(c.message), std::string::npos)
        << mmdb.database.error().message();
  }
}

// Recognised by content: a BIN file named .mmdb is a BIN file, and a
// MaxMind DB file under any name is one.
TEST(MaxMindDatabase, IsKnownByItsContentNotItsName) {
  TempDir directory;
  const Result<std::unique_ptr<GeoDatabase>> bin =
      OpenGeoDatabase(directory.write("countries.mmdb", binOf(kList)));
  ASSERT_TRUE(bin) << bin.error().message();
  EXPECT_FALSE((*bin)->maxMindOrigin());
  const Opened mmdb = openMmdb(benchdata::encodeMmdb(fileOf(kList, 24)), "countries.bin");
  ASSERT_TRUE(mmdb.database);
  EXPECT_TRUE((*mmdb.database)->maxMindOrigin());
}

}  // namespace
}  // namespace geotally
