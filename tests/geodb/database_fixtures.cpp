#include "geodb/database_fixtures.h"

#include <gtest/gtest.h>

#include <utility>

namespace geotally::testing::geodb {

namespace bw = makegeodb;

Uint128 ip4(std::string_view text) { return *parseIpv4(text); }
Uint128 ip6(std::string_view text) { return *parseIpv6(text); }

// The long name is made from the code, "AU" giving "Long AU", so a test can work out the whole
// expected record from the code alone.
bw::Row countryRow(Uint128 from, const std::string& code) {
  return {from, {bw::Country{code, "Long " + code}}};
}

std::string encode(const bw::Database& database) {
  Result<std::string> bytes = bw::encodeDatabase(database);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  return bytes.value_or("");
}

Opened openBytes(std::string_view bytes, std::size_t cacheBlocks) {
  // The reader is declared after the directory in Opened, so it is destroyed first, while the
  // directory object still exists.
  Opened opened{std::make_unique<TempDir>(), "", nullptr};
  opened.path = opened.directory->write("geo.bin", bytes);
  Result<std::unique_ptr<GeoDatabase>> database = OpenGeoDatabase(opened.path, cacheBlocks);
  // A failure is reported without stopping the caller, and database stays null, so a caller has to
  // check it before use.
  EXPECT_TRUE(database.has_value()) << database.error().message();
  if (database) opened.database = std::move(*database);
  return opened;
}

Opened open(const bw::Database& database, std::size_t cacheBlocks) {
  return openBytes(encode(database), cacheBlocks);
}

bw::Database countries(bool indexed) {
  bw::Database database;
  database.type = 1;
  database.ipv4.indexed = indexed;
  database.ipv6.indexed = indexed;
  database.ipv4.rows = {
      countryRow(ip4("0.0.0.0"), "ZZ"),   countryRow(ip4("1.0.0.0"), "AU"),
      countryRow(ip4("1.0.1.0"), "CN"),   countryRow(ip4("1.2.3.0"), "JP"),
      countryRow(ip4("1.2.4.0"), "ZZ"),   countryRow(ip4("192.0.2.0"), "US"),
      countryRow(ip4("192.0.3.0"), "ZZ"), countryRow(ip4("255.255.255.254"), "LL"),
  };
  database.ipv6.rows = {
      countryRow(0, "ZZ"),
      countryRow(0x01020300, "V6"),
      countryRow(0x01020400, "ZZ"),
      countryRow(ip6("2001:db8::"), "NL"),
      countryRow(ip6("2001:db9::"), "ZZ"),
      countryRow(ip6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"), "L6"),
  };
  return database;
}

std::vector<std::string> probeAddresses() {
  // clang-format off
  std::vector<std::string> texts = {
      "1.0.0.1", "1.2.3.4", "192.0.2.1", "255.255.255.255", "0.0.0.0", "not an ip", "", "1.2.3",
      "::1.2.3.4", "2001:db8::1", "ffff::1", "::", "::ffff:1.0.0.1", "2001:db9::", "1.0.1.0",
      "192.0.3.255", "255.255.255.254", "1.2.4.0", "2001:db8::ffff", "9.9.9.9",
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2002:102:304::", "2001::fefd:fcfb"};
  // clang-format on
  char text[kMaxAddressText];
  for (const bw::Row& row : countries(true).ipv4.rows) {
    // For the row at 0, from - 1 wraps around and the cast keeps the low 32 bits, giving
    // 255.255.255.255.
    for (Uint128 number : {row.from - 1, row.from, row.from + 1}) {
      texts.emplace_back(text, formatIpv4(static_cast<std::uint32_t>(number), text));
    }
  }
  for (const bw::Row& row : countries(true).ipv6.rows) {
    for (Uint128 number : {row.from - 1, row.from, row.from + 1}) {
      texts.emplace_back(text, formatIpv6(number, text));
    }
  }
  return texts;
}

std::vector<std::string> hostileFiles() {
  std::vector<std::string> files;
  // Whole, and cut where the file still opens: reads of the last upper
  // bound and of strings fail.
  for (bool indexed : {true, false}) {
    const std::string whole = encode(countries(indexed));
    files.push_back(whole);
    const std::size_t tables = openBytes(whole).database->header().ipv6Position - 1 + 6 * 20;
    for (std::size_t size : {tables, tables + 30, whole.size() - 1}) {
      files.push_back(whole.substr(0, size));
    }
  }
  for (bool indexed : {true, false}) {
    bw::Database unsorted = countries(indexed);
    std::swap(unsorted.ipv4.rows[2], unsorted.ipv4.rows[5]);
    std::swap(unsorted.ipv6.rows[1], unsorted.ipv6.rows[3]);
    files.push_back(encode(unsorted));
    bw::Database beyond = countries(indexed);
    beyond.adjustHeader = [](GeoHeader& h) {
      h.ipv4Count += 3;
      h.ipv6Count += 1;
    };
    files.push_back(encode(beyond));
    bw::Database lowEnd = countries(indexed);
    lowEnd.ipv4.end = ip4("1.0.0.0");  // the last row's range ends below its start
    files.push_back(encode(lowEnd));
  }
  bw::Database hostile = countries(true);
  hostile.adjustHeader = [](GeoHeader& h) {
    h.ipv4Position = 0;
    h.ipv4IndexPosition = 0;
  };
  files.push_back(encode(hostile));
  bw::Database misindexed = countries(true);
  misindexed.ipv4.indexOverrides = {
      {0x0102, 0, 9}, {0xc000, 6, 2}, {0x0100, 3, 3}, {0xffff, 0, 8}, {0x0000, 1, 7}};
  misindexed.ipv6.indexOverrides = {{0x2001, 0, 6}, {0xffff, 2, 7}, {0x0000, 0, 0}};
  files.push_back(encode(misindexed));
  return files;
}

}  // namespace geotally::testing::geodb
