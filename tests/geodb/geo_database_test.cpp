#include "geodb/geo_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geodb/database_fixtures.h"
#include "makegeodb/bin_writer.h"
#include "testing/failing_reads.h"
#include "testing/temp_dir.h"

namespace geotally {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GeoRecord and outside the unnamed one. It prints only some fields: two records that differ in
// domain alone look the same in a failure message.
void PrintTo(const GeoRecord& record, std::ostream* out) {
  *out << "{" << record.countryShort << " | " << record.countryLong << " | " << record.region
       << " | " << record.city << " | " << record.isp << " | " << record.latitude << " | "
       << record.longitude << " | ... | " << record.elevation << " | " << record.usageType << "}";
}

namespace {

namespace bw = makegeodb;
using testing::TempDir;
using namespace testing::geodb;

// The counterpart of countryRow: the record expected when a type 1 row with this code is found.
// Fields that type 1 has no column for keep the unavailable text.
GeoRecord countryRecord(const std::string& code) {
  GeoRecord record = fixedTextRecord(kUnavailableText);
  record.countryShort = code;
  record.countryLong = "Long " + code;
  return record;
}

TEST(OpenGeoDatabase, Failures) {
  const TempDir directory;
  const std::string valid = encode(countries(true));
  auto withHeader = [&](int type, int columnCount) {
    std::string bytes = valid;
    bytes[0] = static_cast<char>(type);
    bytes[1] = static_cast<char>(columnCount);
    return directory.write("type" + std::to_string(type) + "-" + std::to_string(columnCount),
                           bytes);
  };
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent/geo.bin", "open /nonexistent/geo.bin: no such file or directory"},
      {directory.write("short", std::string(28, '\0')), "EOF"},
      {directory.write("empty", ""), "EOF"},
      {"/", "read /: is a directory"},
      {withHeader(25, 2), "unsupported database type 25"},
      {withHeader(255, 2), "unsupported database type 255"},
      {withHeader(1, 1), "invalid column count 1 for database type 1"},
      {withHeader(0, 0), "invalid column count 0 for database type 0"},
      {withHeader(24, 19), "invalid column count 19 for database type 24"},
      {withHeader(13, 7), "invalid column count 7 for database type 13"},
      {withHeader(0, 61), "invalid column count 61 for database type 0"},
      // Text is no database, whichever check its bytes fail as numbers.
      {directory.write("README.md", "# geotally\n\nReads web-server access logs\n"),
       directory.path("README.md") + " is text, not an IP2Location BIN database "
                                     "(make-geodb builds one from range lists)"},
      {directory.write("ranges.csv", "1.0.0.0,1.0.0.255,AU,Australia\n"),
       directory.path("ranges.csv") + " is text, not an IP2Location BIN database "
                                      "(make-geodb builds one from range lists)"},
      {directory.write("tabbed.csv", "\t\x2A\x2A\x2A\x2A,1.0.0.255,AU,Australia\n"),
       directory.path("tabbed.csv") + " is text, not an IP2Location BIN database "
                                      "(make-geodb builds one from range lists)"},
      // Too short for a header, text or not.
      {directory.write("short.txt", "# too short\n"), "EOF"},
  };
  for (const Case& c : cases) {
    const Result<std::unique_ptr<GeoDatabase>> database = OpenGeoDatabase(c.path);
    ASSERT_FALSE(database.has_value()) << c.path;
    EXPECT_EQ(database.error().message(), c.message) << c.path;
  }
}

TEST(OpenGeoDatabase, ReadsTheHeaderFieldByField) {
  bw::Database database = countries(true);
  database.type = 24;
  // An IPv4 row now takes 60 * 4 = 240 bytes, although the rows given here fill only the address
  // and the country.
  database.columnCount = 60;  // the widest rows allowed, more than the type needs
  database.year = 23;
  database.month = 12;
  database.day = 31;
  const Opened opened = open(database);
  ASSERT_TRUE(opened.database);
  const GeoHeader& header = opened.database->header();
  EXPECT_EQ(header.type, 24);
  EXPECT_EQ(header.columnCount, 60);
  EXPECT_EQ(header.year, 23);
  EXPECT_EQ(header.month, 12);
  EXPECT_EQ(header.day, 31);
  EXPECT_EQ(header.ipv4Count, 8u);
  EXPECT_EQ(header.ipv6Count, 6u);
  // The two indexes come right after the header, then the tables.
  EXPECT_EQ(header.ipv4IndexPosition, 30u);
  // An index has 65536 entries of 8 bytes, one for each value of an address's first 16 bits, so it
  // takes 524288 bytes. The header's 29 bytes put the first index at position 30 and the second at
  // 524318.
  EXPECT_EQ(header.ipv6IndexPosition, 30u + 65536 * 8);
  EXPECT_EQ(header.ipv4Position, 30u + 2 * 65536 * 8);
  // Nine rows lie between the tables although the header counts eight: the writer adds an end row
  // that holds the upper bound of the last range.
  EXPECT_EQ(header.ipv6Position, header.ipv4Position + 9 * 240);
}

// A header and nothing else opens; with its tables at position 0 every
// lookup of a valid address then fails on reading position 0.
TEST(OpenGeoDatabase, HeaderOnly) {
  // 29 bytes are exactly the header. Type 1 with 2 columns passes the checks at open, and the zero
  // counts mean that no table has to fit in the file.
  std::string header(29, '\0');
  header[0] = 1;
  header[1] = 2;
  const Opened opened = openBytes(header);
  ASSERT_TRUE(opened.database);
  for (const char* address : {"1.2.3.4", "2001:db8::1"}) {
    const Result<GeoRecord> record = opened.database->LookupAll(address);
    ASSERT_FALSE(record.has_value()) << address;
    EXPECT_EQ(record.error().message(),
              "read " + opened.path + ": position 0 lies before the file");
  }
  // Text that is no address is answered before the file is read; otherwise this lookup would fail
  // on position 0 like the two above.
  EXPECT_EQ(opened.database->LookupAll("1.2.3"), fixedTextRecord(kInvalidAddressText));
}

TEST(LookupAll, FindsTheCoveringRow) {
  struct Case {
    const char* address;
    const char* country;
  };
  const Case cases[] = {
      {"0.255.255.255", "ZZ"},
      {"1.0.0.0", "AU"},  // a row's lower bound
      {"1.0.0.255", "AU"},
      {"1.0.1.0", "CN"},  // the next row's lower bound
      {"1.2.3.4", "JP"},
      {"::ffff:1.2.3.4", "JP"},
      {"::ffff:102:304", "JP"},
      {"2002:102:304::1", "JP"},
      {"2001::fefd:fcfb", "JP"},  // Teredo: 1.2.3.4 inverted
      {"::1.2.3.4", "V6"},        // IPv4-compatible: the IPv6 table
      {"192.0.2.255", "US"},
      {"192.0.3.0", "ZZ"},
      {"255.255.255.254", "LL"},
      {"255.255.255.255", "LL"},  // the maximum is looked up as the address below it
      {"::", "ZZ"},
      {"2001:db8::", "NL"},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "NL"},
      {"2001:db9::", "ZZ"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "L6"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "L6"},
  };
  for (bool indexed : {true, false}) {
    const Opened opened = open(countries(indexed));
    for (const Case& c : cases) {
      const Result<GeoRecord> record = opened.database->LookupAll(c.address);
      // The record is dereferenced below, so a failed lookup has to end the test here.
      ASSERT_TRUE(record.has_value()) << c.address << ": " << record.error().message();
      EXPECT_EQ(*record, countryRecord(c.country)) << c.address << (indexed ? " indexed" : "");
      const Result<std::string> country = opened.database->lookupCountry(c.address);
      EXPECT_EQ(country, c.country) << c.address;
    }
  }
}

TEST(LookupAll, FixedTexts) {
  const Opened opened = open(countries(true));
  // An address with a zone, such as fe80::1%eth0, counts as no address. These lookups succeed and
  // carry the text in the record; they are not failures.
  for (const char* address : {"1.2.3", "", "fe80::1%eth0", "localhost"}) {
    EXPECT_EQ(opened.database->LookupAll(address), fixedTextRecord(kInvalidAddressText));
    EXPECT_EQ(opened.database->lookupCountry(address), std::string(kInvalidAddressText));
  }
  // A default-constructed reader has no file. It too answers with a text, so a caller that tests
  // only for failure will not notice.
  const GeoDatabase unopened;
  EXPECT_EQ(unopened.LookupAll("1.2.3.4"), fixedTextRecord(kInvalidDatabaseText));
  EXPECT_EQ(unopened.lookupCountry("1.2.3.4"), std::string(kInvalidDatabaseText));
}

TEST(LookupAll, NoCoveringRow) {
  bw::Database database;
  database.ipv4.rows = {countryRow(ip4("1.0.0.0"), "AU"), countryRow(ip4("1.2.3.0"), "JP"),
                        countryRow(ip4("1.2.4.0"), "ZZ")};
  database.ipv4.end = ip4("2.0.0.0");
  // The entry for 1.3.x.x names its rows backwards.
  database.ipv4.indexOverrides = {{0x0103, 2, 1}};
  for (bool indexed : {true, false}) {
    database.ipv4.indexed = indexed;
    const Opened opened = open(database);
    // Without an index the search starts with high at the row count and so
    // may probe the row after the end row: above the last range only the
    // indexed search is sure to find nothing.
    std::vector<const char*> uncovered = {"0.0.0.0", "0.255.255.255"};
    if (indexed) uncovered.insert(uncovered.end(), {"2.0.0.0", "255.255.255.255"});
    for (const char* address : uncovered) {
      EXPECT_EQ(opened.database->LookupAll(address), fixedTextRecord(kUnavailableText)) << address;
      EXPECT_EQ(opened.database->lookupCountry(address), std::string(kUnavailableText));
    }
    EXPECT_EQ(opened.database->lookupCountry("1.3.0.0"), indexed ? kUnavailableText : "ZZ");
    EXPECT_EQ(opened.database->lookupCountry("1.2.3.0"), "JP");
  }
}

// Without an index the search runs up to row number "row count", one past the
// last counted row: a header counting one row too few still finds it.
TEST(LookupAll, UnindexedSearchIncludesRowCount) {
  bw::Database database;
  database.ipv4.indexed = false;
  database.ipv4.rows = {countryRow(ip4("1.0.0.0"), "AU"), countryRow(ip4("1.2.3.0"), "JP"),
                        countryRow(ip4("1.2.4.0"), "ZZ")};
  database.adjustHeader = [](GeoHeader& header) { header.ipv4Count = 2; };
  const Opened opened = open(database);
  EXPECT_EQ(opened.database->lookupCountry("1.2.5.0"), "ZZ");
  EXPECT_EQ(opened.database->lookupCountry("1.0.0.0"), "AU");
}

// Without IPv6 rows, index or table position, the only probe reads position 0.
TEST(LookupAll, Ipv6WithoutIpv6Table) {
  bw::Database database;
  database.ipv4.rows = {countryRow(0, "ZZ")};
  const Opened opened = open(database);
  // The message expected below depends on this position being 0, so it is checked first.
  ASSERT_EQ(opened.database->header().ipv6Position, 0u);
  const Result<GeoRecord> record = opened.database->LookupAll("2001:db8::1");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message(), "read " + opened.path + ": position 0 lies before the file");
  EXPECT_FALSE(opened.database->lookupCountry("2001:db8::1").has_value());
  // A mapped address is looked up in the IPv4 table, so it works even though the file has no IPv6
  // table.
  EXPECT_EQ(opened.database->lookupCountry("::ffff:10.0.0.1"), "ZZ");
}

TEST(LookupAll, TypeZeroHasNoColumns) {
  bw::Database database;
  database.type = 0;
  // The row consists of its address alone. The lookup finds it but has no column to read, so the
  // record keeps its initial texts and does not fail.
  database.ipv4.rows = {{0, {}}};
  database.ipv6.rows = {{0, {}}};
  const Opened opened = open(database);
  for (const char* address : {"1.2.3.4", "2001:db8::1"}) {
    EXPECT_EQ(opened.database->LookupAll(address), fixedTextRecord(kUnavailableText));
  }
}

// Column k of every row holds the text "k" (the float k for latitude and
// longitude); the description lists which field got which column. This is
// the column layout of every type, written out independently of the reader.
TEST(LookupAll, ColumnLayoutOfEveryType) {
  // The index is the database type. Within a string the fields stand in the order in which the
  // text and number calls below append them, not in column order: isp comes before latitude even
  // where its column is higher. A new field needs its place in both.
  const char* const layouts[] = {
      "",
      "country=2",
      "country=2 isp=3",
      "country=2 region=3 city=4",
      "country=2 region=3 city=4 isp=5",
      "country=2 region=3 city=4 latitude=5 longitude=6",
      "country=2 region=3 city=4 isp=7 latitude=5 longitude=6",
      "country=2 region=3 city=4 isp=5 domain=6",
      "country=2 region=3 city=4 isp=7 latitude=5 longitude=6 domain=8",
      "country=2 region=3 city=4 latitude=5 longitude=6 zipCode=7",
      "country=2 region=3 city=4 isp=8 latitude=5 longitude=6 domain=9 zipCode=7",
      "country=2 region=3 city=4 latitude=5 longitude=6 zipCode=7 timeZone=8",
      "country=2 region=3 city=4 isp=9 latitude=5 longitude=6 domain=10 zipCode=7 timeZone=8",
      "country=2 region=3 city=4 latitude=5 longitude=6 timeZone=7 netSpeed=8",
      "country=2 region=3 city=4 isp=9 latitude=5 longitude=6 domain=10 zipCode=7 timeZone=8 "
      "netSpeed=11",
      "country=2 region=3 city=4 latitude=5 longitude=6 zipCode=7 timeZone=8 iddCode=9 "
      "areaCode=10",
      "country=2 region=3 city=4 isp=9 latitude=5 longitude=6 domain=10 zipCode=7 timeZone=8 "
      "netSpeed=11 iddCode=12 areaCode=13",
      "country=2 region=3 city=4 latitude=5 longitude=6 timeZone=7 netSpeed=8 "
      "weatherStationCode=9 weatherStationName=10",
      "country=2 region=3 city=4 isp=9 latitude=5 longitude=6 domain=10 zipCode=7 timeZone=8 "
      "netSpeed=11 iddCode=12 areaCode=13 weatherStationCode=14 weatherStationName=15",
      "country=2 region=3 city=4 isp=7 latitude=5 longitude=6 domain=8 mcc=9 mnc=10 "
      "mobileBrand=11",
      "country=2 region=3 city=4 isp=9 latitude=5 longitude=6 domain=10 zipCode=7 timeZone=8 "
      "netSpeed=11 iddCode=12 areaCode=13 weatherStationCode=14 weatherStationName=15 mcc=16 "
      "mnc=17 mobileBrand=18",
      "country=2 region=3 city=4 latitude=5 longitude=6 zipCode=7 timeZone=8 iddCode=9 "
      "areaCode=10 elevation=11",
      "country=2 region=3 city=4 isp=9 latitude=5 longitude=6 domain=10 zipCode=7 timeZone=8 "
      "netSpeed=11 iddCode=12 areaCode=13 weatherStationCode=14 weatherStationName=15 mcc=16 "
      "mnc=17 mobileBrand=18 elevation=19",
      "country=2 region=3 city=4 isp=7 latitude=5 longitude=6 domain=8 mcc=9 mnc=10 "
      "mobileBrand=11 usageType=12",
      "country=2 region=3 city=4 isp=9 latitude=5 longitude=6 domain=10 zipCode=7 timeZone=8 "
      "netSpeed=11 iddCode=12 areaCode=13 weatherStationCode=14 weatherStationName=15 mcc=16 "
      "mnc=17 mobileBrand=18 elevation=19 usageType=20",
  };
  const int columns = 30;  // more than any type needs, so a wrong column would show
  for (int type = 0; type <= 24; ++type) {
    std::vector<bw::Cell> cells;
    // Column 1 is the address, which is not a cell, so the first cell is column 2 and the country.
    for (int column = 2; column <= columns; ++column) {
      const std::string k = std::to_string(column);
      // The added space ends the last field as well. Without it "longitude=6 " would not be found
      // in the layout of type 5, and column 6 would be written as text where the reader expects a
      // float.
      const std::string layout = layouts[type] + std::string(" ");
      const bool isFloat = layout.find("latitude=" + k + " ") != std::string::npos ||
                           layout.find("longitude=" + k + " ") != std::string::npos;
      if (isFloat) {
        cells.emplace_back(static_cast<float>(column));
      } else if (column == 2) {
        cells.emplace_back(bw::Country{k, "long" + k});
      } else {
        cells.emplace_back(k);
      }
    }
    bw::Database database;
    database.type = static_cast<std::uint8_t>(type);
    database.columnCount = columns;
    database.ipv4.rows = {{0, cells}};
    const Opened opened = open(database);
    const Result<GeoRecord> record = opened.database->LookupAll("1.2.3.4");
    ASSERT_TRUE(record.has_value()) << record.error().message();

    std::string described;
    auto text = [&](const char* name, const std::string& value) {
      if (value != kUnavailableText) described += std::string(name) + "=" + value + " ";
    };
    // Zero stands for a field that was not read. That is unambiguous here because the numeric
    // columns hold their own numbers, 5 or higher. The cast turns 5.0 into "5", as the layouts
    // have it.
    auto number = [&](const char* name, float value) {
      if (value != 0) described += std::string(name) + "=" + std::to_string(int(value)) + " ";
    };
    if (record->countryShort != kUnavailableText) {
      described += "country=" + record->countryShort + " ";
      EXPECT_EQ(record->countryLong, "long" + record->countryShort) << "type " << type;
    }
    text("region", record->region);
    text("city", record->city);
    text("isp", record->isp);
    number("latitude", record->latitude);
    number("longitude", record->longitude);
    text("domain", record->domain);
    text("zipCode", record->zipCode);
    text("timeZone", record->timeZone);
    text("netSpeed", record->netSpeed);
    text("iddCode", record->iddCode);
    text("areaCode", record->areaCode);
    text("weatherStationCode", record->weatherStationCode);
    text("weatherStationName", record->weatherStationName);
    text("mcc", record->mcc);
    text("mnc", record->mnc);
    text("mobileBrand", record->mobileBrand);
    // Elevation is a number in the record but a string in the file, so its cell was written as
    // text, such as "19", and the reader converts it.
    number("elevation", record->elevation);
    text("usageType", record->usageType);
    // The description ends in a space unless it is empty, so one is appended to the layout of
    // every type but 0.
    EXPECT_EQ(described, layouts[type] + std::string(*layouts[type] ? " " : "")) << "type " << type;
  }
}

// Type 24 reads every kind of column; a string reference beyond the end of
// the file fails the lookup.
TEST(LookupAll, WidestType) {
  // Cell i is column i + 2, in the column order of type 24: cells[17] is column 19, the elevation,
  // and cells[18] is column 20, the usage type.
  std::vector<bw::Cell> cells = {bw::Country{"DE", "Germany"},
                                 "Bavaria",
                                 "Munich",
                                 48.1375f,
                                 11.575f,
                                 "12345",
                                 "+01:00",
                                 "Example ISP",
                                 "example.net",
                                 "DSL",
                                 "49",
                                 "089",
                                 "GMXX0087",
                                 "Munich Airport",
                                 "262",
                                 "01",
                                 "Brand",
                                 "-12.5e1",
                                 "COM"};
  bw::Database database;
  database.type = 24;
  database.ipv4.rows = {{0, cells}};
  // The IPv4 row holds its own copy of the cells, so these changes reach only the IPv6 row.
  cells[0] = bw::Country{"", "Nowhere"};  // an empty short code
  cells[17] = std::string("high");        // an elevation that is not a number
  database.ipv6.rows = {{0, cells}};
  std::string bytes = encode(database);
  const Opened opened = openBytes(bytes);

  // The values follow the member order of GeoRecord, not the column order above: the provider
  // comes before the latitude. The elevation text "-12.5e1" becomes -125.
  const GeoRecord expected = {"DE",     "Germany", "Bavaria",     "Munich",   "Example ISP",
                              48.1375f, 11.575f,   "example.net", "12345",    "+01:00",
                              "DSL",    "49",      "089",         "GMXX0087", "Munich Airport",
                              "262",    "01",      "Brand",       -125.0f,    "COM"};
  EXPECT_EQ(opened.database->LookupAll("1.2.3.4"), expected);
  GeoRecord second = expected;
  second.countryShort = "";
  second.countryLong = "Nowhere";
  // An elevation that cannot be read as a number gives 0 and does not fail the lookup.
  second.elevation = 0;
  EXPECT_EQ(opened.database->LookupAll("2001:db8::1"), second);

  // Point the usage type (the last column read) of the IPv4 row past the end.
  const GeoHeader& header = opened.database->header();
  // The - 1 turns the position into an offset in the file, 4 skips the row's address, and 4 * 18
  // skips columns 2 to 19. The usage type is thus the 4 bytes at offset 76 of the row.
  const std::size_t usageCell = header.ipv4Position - 1 + 4 + 4 * 18;
  // The file's size is the first offset with no byte behind it, so not even the start of the
  // string can be read.
  const std::uint32_t beyond = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(bytes.data() + usageCell, &beyond, 4);
  const Opened broken = openBytes(bytes);
  const Result<GeoRecord> record = broken.database->LookupAll("1.2.3.4");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().message(), "EOF");
  // The country lookup fails as well, although it does not return the usage type: both calls agree
  // on which addresses can be answered.
  EXPECT_FALSE(broken.database->lookupCountry("1.2.3.4").has_value());
}

// The need is the end of the table or index that reaches furthest: its position - 1, plus its rows
// or entries times their size.
std::string truncatedMessage(std::uint64_t needed, std::uint64_t size) {
  return "database file is truncated: its tables and indexes need " + std::to_string(needed) +
         " bytes, the file has " + std::to_string(size);
}

// A header whose tables or indexes reach past the end of the file is refused
// at open; the sizes are counted in 64 bits, so positions near 4 GiB do not
// wrap around. Empty tables and absent indexes take no room.
TEST(OpenGeoDatabase, RefusesTablesPastTheEnd) {
  const std::string whole = encode(countries(true));
  const std::uint64_t size = whole.size();
  struct Case {
    std::function<void(GeoHeader&)> change;
    std::uint64_t needed;  // 0: the file opens
  };
  const Case cases[] = {
      {[](GeoHeader& h) { h.ipv4Count = 0xffffffff; }, 30 + 2 * 65536 * 8 - 1 + 0xffffffffull * 8},
      {[](GeoHeader& h) { h.ipv4Position = 0xffffffff; }, 0xfffffffeull + 8 * 8},
      {[](GeoHeader& h) { h.ipv6Position = 0xffffffff; }, 0xfffffffeull + 6 * 20},
      {[](GeoHeader& h) { h.ipv4IndexPosition = 0xffffffff; }, 0xfffffffeull + 65536 * 8},
      {[](GeoHeader& h) { h.ipv6IndexPosition = 0xfffffff0; }, 0xffffffefull + 65536 * 8},
      // The widest rows multiply the count.
      {[](GeoHeader& h) {
         h.columnCount = 60;
         h.type = 24;
       },
       30 + 2 * 65536 * 8 - 1 + 8 * 240},
      {[=](GeoHeader& h) {
         h.ipv4IndexPosition = static_cast<std::uint32_t>(size - 65536 * 8 + 1);
       },
       0},
      {[=](GeoHeader& h) {
         h.ipv4IndexPosition = static_cast<std::uint32_t>(size - 65536 * 8 + 2);
       },
       size + 1},
      {[](GeoHeader& h) {
         h.ipv4Count = 0;
         h.ipv4Position = 0xffffffff;
       },
       0},
      {[](GeoHeader& h) {
         h.ipv4Count = 0xffffffff;
         h.ipv4Position = 0;
         h.ipv4IndexPosition = 0;
       },
       0},
  };
  for (const Case& c : cases) {
    bw::Database database = countries(true);
    database.adjustHeader = c.change;
    const TempDir directory;
    const std::string path = directory.write("geo.bin", encode(database));
    const Result<std::unique_ptr<GeoDatabase>> opened = OpenGeoDatabase(path);
    if (c.needed == 0) {
      EXPECT_TRUE(opened.has_value()) << opened.error().message();
      continue;
    }
    ASSERT_FALSE(opened.has_value()) << c.needed;
    EXPECT_EQ(opened.error().message(), truncatedMessage(c.needed, size));
  }
}

// A file cut anywhere is refused at open while its tables do not fit, and
// past them gives either what the whole file gives or a failure.
TEST(LookupAll, CutShortFile) {
  const std::string whole = encode(countries(true));
  const char* const addresses[] = {"1.0.0.1",   "1.2.3.4",     "192.0.2.1", "255.255.255.255",
                                   "::1.2.3.4", "2001:db8::1", "ffff::1"};
  const Opened full = openBytes(whole);
  const std::size_t tables = full.database->header().ipv6Position - 1 + 6 * 20;
  const TempDir directory;
  for (std::size_t size :
       {std::size_t{29}, std::size_t{1000}, std::size_t{65536 * 16 + 29}, tables - 1}) {
    const std::string path = directory.write("cut.bin", std::string_view(whole).substr(0, size));
    const Result<std::unique_ptr<GeoDatabase>> cut = OpenGeoDatabase(path);
    ASSERT_FALSE(cut.has_value()) << "cut at " << size;
    EXPECT_EQ(cut.error().message(), truncatedMessage(tables, size));
  }
  int failures = 0;
  for (std::size_t size : {tables, tables + 1, tables + 20, tables + 27, whole.size() - 1}) {
    const Opened cut = openBytes(std::string_view(whole).substr(0, size));
    ASSERT_TRUE(cut.database) << "cut at " << size;
    for (const char* address : addresses) {
      const Result<GeoRecord> record = cut.database->LookupAll(address);
      if (record) {
        EXPECT_EQ(*record, *full.database->LookupAll(address)) << address << " cut at " << size;
      } else {
        EXPECT_EQ(record.error().message(), "EOF") << address << " cut at " << size;
        ++failures;
      }
    }
    // The file's end is where its data runs out, not a file that fails.
    EXPECT_TRUE(cut.database->readFailure().has_value()) << "cut at " << size;
  }
  EXPECT_GT(failures, 0);
}

// A file that the system refuses to read (an I/O error) is an error of the
// whole database, at open or once a lookup meets it, never a lookup that
// found nothing.
TEST(OpenGeoDatabase, SystemReadFailures) {
  const Opened good = openBytes(encode(countries(true)));
  const std::string failure = "read " + good.path + ": input/output error";
  const auto openFailingFrom = [&](std::uint64_t offset, std::size_t cacheBlocks) {
    const testing::FailingReads failing(offset);
    Result<PositionalFile> file = PositionalFile::open(good.path, testing::failingPread);
    EXPECT_TRUE(file.has_value());
    return OpenGeoDatabase(std::move(*file), cacheBlocks);
  };
  // In the header, and past it in a file read whole at open.
  for (const std::uint64_t offset : {0, 5, 29, 4096, 600000}) {
    const Result<std::unique_ptr<GeoDatabase>> opened =
        openFailingFrom(offset, BlockCache::kDefaultBlockCount);
    ASSERT_FALSE(opened.has_value()) << offset;
    EXPECT_EQ(opened.error().message(), failure) << offset;
  }

  // A cache of one block holds the first 4 KiB; the rest is read as
  // lookups need it, and fails then.
  const testing::FailingReads failing(BlockCache::kBlockSize);
  Result<PositionalFile> file = PositionalFile::open(good.path, testing::failingPread);
  ASSERT_TRUE(file.has_value());
  const Result<std::unique_ptr<GeoDatabase>> opened = OpenGeoDatabase(std::move(*file), 1);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  const GeoDatabase& database = **opened;
  EXPECT_TRUE(database.readFailure().has_value());
  const Result<std::string> country = database.lookupCountry("192.0.2.1");
  ASSERT_FALSE(country.has_value());
  EXPECT_EQ(country.error().message(), failure);
  const Status told = database.readFailure();
  ASSERT_FALSE(told.has_value());
  EXPECT_EQ(told.error().message(), "error reading IP2Location database: " + failure);
}

// The reader against a plain model, over random tables, with and without
// indexes and with caches small enough to evict all the time.
TEST(LookupAll, AgreesWithAModel) {
  // The fixed seed makes the tables and addresses the same on each run, so a mismatch can be
  // repeated.
  std::mt19937_64 random(12345);
  const std::vector<std::string> codes = {"AA", "BB", "CC", "DD", "EE", "FF", "GG", "HH"};
  bw::Database database;
  std::vector<std::pair<Uint128, std::string>> ipv4;
  std::vector<std::pair<Uint128, std::string>> ipv6;
  // Steps run from 1 to 0x3000000, which gives about 170 rows with strictly rising starts. The
  // 128-bit counter can pass 0xffffffff without wrapping, which ends the loop.
  for (Uint128 from = 0; from <= 0xffffffffu; from += random() % 0x3000000 + 1) {
    ipv4.emplace_back(from, codes[random() % codes.size()]);
  }
  for (Uint128 from = 0;;) {
    ipv6.emplace_back(from, codes[random() % codes.size()]);
    const Uint128 step = (Uint128{random()} << 64 | random()) >> (random() % 10 + 6);
    // Stops before from + step + 1 would wrap past the largest address. The step has been shifted
    // right by at least 6 bits, so the subtraction itself cannot go below zero. The + 1 keeps the
    // starts rising even for a step of 0.
    if (from > ~Uint128{0} - step - 1) break;
    from += step + 1;
  }
  for (const auto& [from, code] : ipv4) database.ipv4.rows.push_back(countryRow(from, code));
  for (const auto& [from, code] : ipv6) database.ipv6.rows.push_back(countryRow(from, code));

  // A plain scan in place of a search: the rows are ascending, so the last one that starts at or
  // below the number covers it. The first row starts at 0, so something is found for any number.
  // The maximum is moved down by one, as the reader does.
  auto model = [&](const std::vector<std::pair<Uint128, std::string>>& rows, Uint128 number,
                   Uint128 maximum) {
    if (number == maximum) --number;
    std::string found;
    for (const auto& [from, code] : rows) {
      if (from <= number) found = code;
    }
    return found;
  };
  std::vector<std::pair<std::string, std::string>> checks;  // address text, country
  char text[64];
  // Random addresses, and both sides of every row boundary.
  std::vector<Uint128> ipv4Numbers = {0xffffffff};
  for (int i = 0; i < 300; ++i) ipv4Numbers.push_back(static_cast<std::uint32_t>(random()));
  for (const auto& [from, code] : ipv4) ipv4Numbers.insert(ipv4Numbers.end(), {from, from - 1});
  for (Uint128 number : ipv4Numbers) {
    // Drops the number that from - 1 gives for the row at 0, which wraps to the largest 128-bit
    // value.
    if (number > 0xffffffff) continue;
    const auto n = static_cast<std::uint32_t>(number);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", n >> 24, n >> 16 & 255, n >> 8 & 255, n & 255);
    checks.emplace_back(text, model(ipv4, n, 0xffffffff));
  }
  std::vector<Uint128> ipv6Numbers = {~Uint128{0}};
  for (const auto& [from, code] : ipv6) ipv6Numbers.insert(ipv6Numbers.end(), {from, from - 1});
  for (Uint128 number : ipv6Numbers) {
    const auto high = static_cast<unsigned long long>(number >> 64);
    const auto low = static_cast<unsigned long long>(number);
    // The 6to4, Teredo and IPv4-mapped ranges go to the IPv4 table.
    if (high >> 48 == 0x2002 || high >> 32 == 0x20010000 || number >> 32 == 0xffff) continue;
    // The text is put together here and not with formatIpv6, so an error there could not hide one
    // in the parser. Eight groups are written out without "::", at most 39 characters.
    std::snprintf(text, sizeof text, "%llx:%llx:%llx:%llx:%llx:%llx:%llx:%llx", high >> 48,
                  high >> 32 & 0xffff, high >> 16 & 0xffff, high & 0xffff, low >> 48,
                  low >> 32 & 0xffff, low >> 16 & 0xffff, low & 0xffff);
    checks.emplace_back(text, model(ipv6, number, ~Uint128{0}));
  }

  for (bool indexed : {true, false}) {
    database.ipv4.indexed = indexed;
    database.ipv6.indexed = indexed;
    const std::string bytes = encode(database);
    // With 0, 1 or 3 blocks the cache can hold little or nothing between reads, and the answers
    // must still be those of the default size.
    for (std::size_t blocks :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, BlockCache::kDefaultBlockCount}) {
      const Opened opened = openBytes(bytes, blocks);
      for (const auto& [address, country] : checks) {
        EXPECT_EQ(opened.database->lookupCountry(address), country) << address;
        const Result<GeoRecord> record = opened.database->LookupAll(address);
        EXPECT_EQ(record, countryRecord(country)) << address;
      }
    }
  }
}

// Many lookups at once give what one lookup at a time gives, address by
// address, on sound files and on hostile ones (see hostileFiles).
TEST(LookupCountries, AgreesWithOneLookupAtATime) {
  const std::vector<std::string> texts = probeAddresses();
  const std::vector<std::string_view> addresses(texts.begin(), texts.end());
  const std::vector<std::string> files = hostileFiles();

  const auto describe = [](const Result<std::string>& result) {
    return result ? "country " + *result : "failure " + result.error().message();
  };
  int failures = 0;
  for (std::size_t file = 0; file < files.size(); ++file) {
    for (std::size_t blocks : {std::size_t{0}, BlockCache::kDefaultBlockCount}) {
      const Opened opened = openBytes(files[file], blocks);
      const std::vector<Result<std::string>> results = opened.database->lookupCountries(addresses);
      ASSERT_EQ(results.size(), addresses.size());
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string expected = describe(opened.database->lookupCountry(addresses[i]));
        SCOPED_TRACE(::testing::Message() << '"' << addresses[i] << "\" in file " << file
                                          << " with " << blocks << " blocks");
        EXPECT_EQ(describe(results[i]), expected);
        failures += results[i] ? 0 : 1;
      }
    }
  }
  EXPECT_GT(failures, 0);
  const GeoDatabase unopened;
  for (const Result<std::string>& result : unopened.lookupCountries(addresses)) {
    EXPECT_EQ(describe(result), "country " + std::string(kInvalidDatabaseText));
  }
}

// Lookups from several threads at once, through a cache small enough that
// they keep evicting each other's blocks.
TEST(LookupAll, SeveralThreads) {
  const Opened opened = open(countries(true), 2);
  const std::pair<const char*, const char*> cases[] = {{"1.0.0.1", "AU"},   {"1.2.3.4", "JP"},
                                                       {"192.0.2.1", "US"}, {"2001:db8::5", "NL"},
                                                       {"::1.2.3.4", "V6"}, {"ffff::", "ZZ"}};
  std::vector<std::thread> threads;
  // One counter per thread, allocated before the first thread starts and not resized afterwards. A
  // thread writes only its own element, so no lock is needed.
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 500; ++round) {
        // Adding t shifts the threads against each other: in round 0 they start with AU, JP, US
        // and NL, so they tend to want different blocks.
        const auto& [address, country] = cases[(round + t) % std::size(cases)];
        const Result<GeoRecord> record = opened.database->LookupAll(address);
        if (!record || record->countryShort != country) ++mismatches[t];
      }
    });
  }
  // The counters may be read only once all threads have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace geotally
