#include "makegeodb/country_csv.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "geodb/geo_database.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::TempDir;

// Keeps the directory alive as long as the database opened from it. Members are destroyed in
// reverse order, so the database goes first and its directory after it; keep them declared this
// way round.
struct Built {
  std::unique_ptr<TempDir> directory = std::make_unique<TempDir>();
  std::unique_ptr<GeoDatabase> database;
};

// Takes the CSV all the way to an opened database. A failed step is reported with its message, and
// the caller gets a null database.
Built build(std::string_view csv) {
  Built built;
  const Result<makegeodb::Database> database = makegeodb::countryDatabaseFromCsv(csv);
  EXPECT_TRUE(database.has_value()) << database.error().message();
  // Returns early because there is nothing to encode; database is still null at this point.
  if (!database) return built;
  const Result<std::string> bytes = makegeodb::encodeDatabase(*database);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  Result<std::unique_ptr<GeoDatabase>> opened =
      OpenGeoDatabase(built.directory->write("countries.bin", bytes.value_or("")));
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
  if (opened) built.database = std::move(*opened);
  return built;
}

// One address with the code and the long name expected for it. Both are given since the long name
// can differ from the code.
struct Lookup {
  const char* address;
  const char* code;
  const char* name;
};

void expectLookups(const GeoDatabase& database, std::span<const Lookup> lookups) {
  for (const auto& [address, code, name] : lookups) {
    const Result<GeoRecord> record = database.LookupAll(address);
    // The assertion leaves only this helper, so the first address without a record skips the rest
    // of the list while the calling test goes on.
    ASSERT_TRUE(record.has_value()) << address;
    EXPECT_EQ(record->countryShort, code) << address;
    EXPECT_EQ(record->countryLong, name) << address;
  }
}

// The long name is read three bytes on from the code; inside a longer code
// that finds a stray length byte, and the string it announces must still lie
// inside the file, however the strings happen to be laid out.
TEST(CountryDatabaseFromCsv, CodesOfAnyLengthStayReadable) {
  const Built built = build(
      "192.0.2.0,192.0.2.255,A<&>\"\\\n"
      "198.51.100.0,198.51.100.255,\xff\xe2\x82"
      "A\n"
      "203.0.113.0,203.0.113.255,LONGER\n");
  ASSERT_TRUE(built.database);
  const std::pair<const char*, const char*> cases[] = {{"192.0.2.1", "A<&>\"\\"},
                                                       {"198.51.100.1",
                                                        "\xff\xe2\x82"
                                                        "A"},
                                                       {"203.0.113.1", "LONGER"}};
  for (const auto& [address, country] : cases) {
    const Result<std::string> found = built.database->lookupCountry(address);
    ASSERT_TRUE(found.has_value()) << address << ": " << found.error().message();
    EXPECT_EQ(*found, country) << address;
  }
}

// Covers the accepted ways to write a range, then asks for the addresses at and next to its
// bounds.
TEST(CountryDatabaseFromCsv, RoundTrip) {
  const Built built = build(
      "# start,end,country\n"
      "\n"
      "192.0.2.128,192.0.2.255,DE\r\n"
      "  192.0.2.0 , 192.0.2.127 , US  \n"
      "2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,NL\n"
      "16777216,16777471,AU\n"
      "255.255.255.0,4294967295,XX\n"
      "::1,1,LO\n"
      "ffff::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe,YY");
  ASSERT_TRUE(built.database);
  EXPECT_EQ(built.database->header().type, 1);
  // Both families have ranges here, so the header must point to an index for each.
  EXPECT_NE(built.database->header().ipv4IndexPosition, 0u);
  EXPECT_NE(built.database->header().ipv6IndexPosition, 0u);
  // Tests the first and last address of the ranges and their neighbours, where an error of one
  // would show. Gaps answer \"-\". The YY range is written up to ...fffe, and the very last IPv6
  // address is expected to answer YY too.
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", "-"},
      {"0.255.255.255", "-"},
      {"1.0.0.0", "AU"},
      {"1.0.0.255", "AU"},
      {"1.0.1.0", "-"},
      {"192.0.1.255", "-"},
      {"192.0.2.0", "US"},
      {"192.0.2.127", "US"},
      {"192.0.2.128", "DE"},
      {"192.0.2.255", "DE"},
      {"192.0.3.0", "-"},
      {"255.255.254.255", "-"},
      {"255.255.255.0", "XX"},
      {"255.255.255.255", "XX"},
      {"::", "-"},
      {"::1", "LO"},
      {"::2", "-"},
      {"2001:db8::", "NL"},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "NL"},
      {"2001:db9::", "-"},
      {"ffff::", "YY"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "YY"},
  };
  for (const auto& [address, country] : cases) {
    const Result<GeoRecord> record = built.database->LookupAll(address);
    ASSERT_TRUE(record.has_value()) << address;
    EXPECT_EQ(record->countryShort, country) << address;
    // The input has no name column, so the long name repeats the code.
    EXPECT_EQ(record->countryLong, country) << address;
  }
}

// A family without any range still resolves, to "-".
TEST(CountryDatabaseFromCsv, EmptyFamily) {
  // Only IPv4 has a range. An IPv4 address outside it and an IPv6 address get the same \"-\", not
  // an error.
  const Built built = build("10.0.0.0,10.255.255.255,AA\n");
  ASSERT_TRUE(built.database);
  EXPECT_EQ(built.database->lookupCountry("10.1.2.3"), "AA");
  EXPECT_EQ(built.database->lookupCountry("11.0.0.0"), "-");
  EXPECT_EQ(built.database->lookupCountry("2001:db8::1"), "-");
}

TEST(CountryDatabaseFromCsv, BadLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.0.0.0,1.0.0.255\n", "line 1: expected start,end,country but found 2 fields"},
      {"# c\n1.0.0.0\n", "line 2: expected start,end,country but found 1 field"},
      // Another separator is named.
      {"1.0.0.0;1.0.0.255;AU\n",
       "line 1: expected start,end,country but found 1 field; the line is separated by ';', not "
       "','"},
      {"1.0.0.0\t1.0.0.255\tAU\n",
       "line 1: expected start,end,country but found 1 field; the line is separated by a tab, not "
       "','"},
      {"1.0.0.0/24;AU\n",
       "line 1: expected network/prefix,country but found 1 field; the line is separated by ';', "
       "not ','"},
      {"1.0.0,1.0.0.255,AU\n", "line 1: invalid start \"1.0.0\""},
      {"1.0.0.0,1.0.0.256,AU\n", "line 1: invalid end \"1.0.0.256\""},
      {"1.0.0.0,fe80::1%eth0,AU\n", "line 1: invalid end \"fe80::1%eth0\""},
      {"1.0.0.0,-5,AU\n", "line 1: invalid end \"-5\""},
      {"1.0.0.0,340282366920938463463374607431768211456,AU\n",
       "line 1: invalid end \"340282366920938463463374607431768211456\""},
      {"1.0.0.0,::ffff,AU\n", "line 1: start and end are of different address families"},
      {"1.0.0.0,4294967296,AU\n", "line 1: number too large for an IPv4 address"},
      {"1.0.0.9,1.0.0.8,AU\n", "line 1: start is above end"},
      {"1.0.0.0,1.0.0.8,\n", "line 1: missing country"},
      {"1.0.0.0,1.0.0.8," + std::string(256, 'x') + "\n", "line 1: country longer than 255 bytes"},
      {"\n1.0.0.0,1.0.0.255,AU\n\n1.0.0.255,1.0.1.0,CN\n",
       "1 overlap between ranges of different countries (--overlaps=narrower gives the "
       "shared addresses to the narrower range):\n  line 2 (1.0.0.0-1.0.0.255, AU) and line 4 "
       "(1.0.0.255-1.0.1.0, CN)"},
      // A range joined from one country's lines is named by its first line.
      {"1.0.0.0,1.0.2.255,DK\n1.0.2.120,1.0.3.255,DK\n1.0.3.0,1.0.4.255,SE\n",
       "1 overlap between ranges of different countries (--overlaps=narrower gives the "
       "shared addresses to the narrower range):\n  line 1 (1.0.0.0-1.0.3.255, DK, joined from 2 "
       "lines) and line 3 "
       "(1.0.3.0-1.0.4.255, SE)"},
      {"1.0.0.0,1.0.0.255,AU\n1.0.0.0,1.0.0.255,NZ\n",
       "1 overlap between ranges of different countries (--overlaps=narrower gives the "
       "shared addresses to the narrower range):\n  line 1 (1.0.0.0-1.0.0.255, AU) and line 2 "
       "(1.0.0.0-1.0.0.255, NZ)"},
      {"1.0.0.0,1.0.0.8,AU," + std::string(256, 'x') + "\n",
       "line 1: country name longer than 255 bytes"},
      // Networks.
      {"1.0.0.0/24\n", "line 1: expected network/prefix,country but found 1 field"},
      {"1.0.0.0/24,\n", "line 1: missing country"},
      {"1.0.0/24,AU\n", "line 1: invalid network \"1.0.0/24\""},
      {"fe80::/10%eth0,AU\n", "line 1: invalid prefix length \"10%eth0\""},
      {"1.0.0.0/33,AU\n", "line 1: invalid prefix length \"33\""},
      {"::/129,AU\n", "line 1: invalid prefix length \"129\""},
      {"1.0.0.0/,AU\n", "line 1: invalid prefix length \"\""},
      {"1.0.0.1/24,AU\n", "line 1: network 1.0.0.1/24 has bits set beyond its prefix"},
      {"2001:db8::1:0/96,AU\n", "line 1: network 2001:db8::1:0/96 has bits set beyond its prefix"},
      {"1.0.0.0/24,AU\n1.0.0.128,1.0.1.0,CN\n",
       "1 overlap between ranges of different countries (--overlaps=narrower gives the "
       "shared addresses to the narrower range):\n  line 1 (1.0.0.0-1.0.0.255, AU) and line 2 "
       "(1.0.0.128-1.0.1.0, CN)"},
      // Quoting, and line numbers past a quoted line break.
      {"\"1.0.0.0,1.0.0.255,AU\n", "line 1: quoted field is not closed"},
      {"1.0.0.0,\"1.0.0.255\"x,AU\n", "line 1: text after a closing quote"},
      {"1.0.0.0,1.0.0.255,AU,\"two\nlines\"\n1.0.1.0,x,AU\n", "line 3: invalid end \"x\""},
      // Only the first line can be a header.
      {"1.0.0.0,1.0.0.255,AU\nstart,end,country\n", "line 2: invalid start \"start\""},
      {"1.0.0,1.0.0.255,AU\n", "line 1: invalid start \"1.0.0\""},
  };
  for (const auto& [csv, message] : cases) {
    const Result<makegeodb::Database> database = makegeodb::countryDatabaseFromCsv(csv);
    ASSERT_FALSE(database.has_value()) << csv;
    EXPECT_EQ(database.error().message(), message) << csv;
  }
}

// The usual free country list: a header, decimal bounds in quotes, a long
// name (which may hold commas and quotes), CRLF line ends and a byte-order
// mark; columns after the name are ignored.
TEST(CountryDatabaseFromCsv, QuotedListsWithNames) {
  const Built built = build(
      "\xef\xbb\xbf\"ip_from\",\"ip_to\",\"country_code\",\"country_name\"\r\n"
      "\"0\",\"16777215\",\"-\",\"-\"\r\n"
      "\"16777216\",\"16777471\",\"AU\",\"Australia\"\r\n"
      "\"16777472\", \"16778239\" ,\"KR\",\"Korea, \"\"South\"\"\"\r\n"
      "\"16778240\",\"16779263\",\"US\",\"United States\",\"extra\",7\r\n"
      "1.0.16.0,1.0.31.255,JP,\r\n"
      "1.0.32.0,1.0.63.255,CN,\"Line\r\nbreak\"\r\n");
  ASSERT_TRUE(built.database);
  const Lookup cases[] = {
      {"0.255.255.255", "-", "-"},
      {"1.0.0.0", "AU", "Australia"},
      {"1.0.0.255", "AU", "Australia"},
      {"1.0.1.0", "KR", "Korea, \"South\""},
      {"1.0.4.0", "US", "United States"},
      {"1.0.8.0", "-", "-"},
      {"1.0.16.1", "JP", "JP"},
      {"1.0.63.255", "CN", "Line\r\nbreak"},
      {"1.0.64.0", "-", "-"},
  };
  expectLookups(*built.database, cases);
}

// Networks of both families mix with ranges, and nest like them: /0 holds
// everything, a /32 or /128 one address.
TEST(CountryDatabaseFromCsv, NetworksBesideRanges) {
  // Ranges of different countries may share addresses when one lies wholly inside a wider one; the
  // narrower one wins there. Ranges that overlap only in part, or are identical, are refused, as
  // the table of bad lines shows. The name column may be present on some lines and missing on
  // others, even though the header does not mention it.
  const Built built = build(
      "network,country\n"
      "0.0.0.0/0,ZZ,Anywhere\n"
      "192.0.2.0/25,US,United States\n"
      "192.0.2.128,192.0.2.255,DE\n"
      "192.0.2.7/32,XX\n"
      "::/0,WW\n"
      "2001:db8::/32,NL,Netherlands\n"
      "2001:db8::1/128,BE\n");
  ASSERT_TRUE(built.database);
  const Lookup cases[] = {
      {"0.0.0.0", "ZZ", "Anywhere"},
      {"192.0.1.255", "ZZ", "Anywhere"},
      {"192.0.2.0", "US", "United States"},
      {"192.0.2.6", "US", "United States"},
      {"192.0.2.7", "XX", "XX"},
      {"192.0.2.8", "US", "United States"},
      {"192.0.2.128", "DE", "DE"},
      {"192.0.3.0", "ZZ", "Anywhere"},
      {"255.255.255.255", "ZZ", "Anywhere"},
      {"::", "WW", "WW"},
      {"2001:db8::", "NL", "Netherlands"},
      {"2001:db8::1", "BE", "BE"},
      {"2001:db8::2", "NL", "Netherlands"},
      {"2001:db9::", "WW", "WW"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "WW", "WW"},
  };
  // Compares code and name for both families in one pass; XX, DE, WW and BE have no name in the
  // input, so their code is expected twice.
  expectLookups(*built.database, cases);
}

}  // namespace
}  // namespace geotally
