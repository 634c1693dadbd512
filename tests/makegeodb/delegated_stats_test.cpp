#include "makegeodb/delegated_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lookup_model.h"

namespace geotally {
namespace {

using makegeodb::CountryRanges;
using testing::ExpectedRange;

constexpr AddressFamily kV4 = AddressFamily::ipv4;
constexpr AddressFamily kV6 = AddressFamily::ipv6;

// Written after the registries' own files, comments and all.
constexpr std::string_view kDelegatedFile =
    "# a comment before the version line\n"
    "2|testnic|20261215|11|19830101|20261215|+0000\n"
    "testnic|*|asn|*|1|summary\n"
    "testnic|*|ipv4|*|7|summary\n"
    "testnic|*|ipv6|*|2|summary\n"
    "\n"
    "testnic|AU|asn|64496|1|20100101|allocated\n"
    "testnic|AU|ipv4|1.0.0.0|256|20110811|assigned\n"
    "testnic|CN|ipv4|1.0.1.0|768|20110414|allocated\r\n"
    "testnic|JP|ipv4|1.0.16.0|4096|20110412|ALLOCATED|A91A4E5A|e-stats\n"
    "testnic||ipv4|1.0.64.0|256||available\n"
    "testnic|ZZ|ipv4|1.0.128.0|256|20110412|reserved|iana\n"
    "testnic|EU|ipv4|2.0.0.0|1048576|20100712|allocated\n"
    "testnic|KR|ipv4|255.255.255.0|256|20100712|allocated\n"
    "testnic|NL|ipv6|2001:db8::|32|20050101|allocated\n"
    "testnic|DE|ipv6|2001:db8:100::|40|20050101|assigned\n";

const makegeodb::CountryNames kNames = {{"AU", "Australia"}, {"CN", "China"},
                                        {"JP", "Japan"},     {"NL", "Netherlands"},
                                        {"DE", "Germany"},   {"KR", "Korea, Republic of"}};

TEST(DelegatedStats, AllocatedAndAssignedBlocksLookUp) {
  CountryRanges ranges;
  const Status read = readDelegatedStats(kDelegatedFile, ranges.addInput("stats"), kNames, ranges);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  const Result<makegeodb::Database> database = ranges.build();
  ASSERT_TRUE(database.has_value()) << database.error().message();
  const testing::OpenedDatabase opened(*database);
  ASSERT_TRUE(opened.get());

  // Shifting by 96 leaves 128 - 96 = 32 leading bits, the network 2001:db8::/32.
  const Uint128 nl = Uint128{0x20010db8} << 96;
  // Shifts bind tighter than |, so 0x0100 lands in bits 80 to 95, the third group, giving
  // 2001:db8:100::.
  const Uint128 de = nl | Uint128{0x0100} << 80;
  const std::vector<ExpectedRange> expected = {
      {kV4, 0x01000000, 0x010000ff, "AU", "Australia"},
      {kV4, 0x01000100, 0x010003ff, "CN", "China"},
      {kV4, 0x01001000, 0x01001fff, "JP", "Japan"},
      {kV4, 0x02000000, 0x020fffff, "EU", "EU"},
      {kV4, 0xffffff00, 0xffffffff, "KR", "Korea, Republic of"},
      {kV6, nl, nl | ((Uint128{1} << 96) - 1), "NL", "Netherlands"},
      {kV6, de, de | ((Uint128{1} << 88) - 1), "DE", "Germany"},
  };
  testing::expectLookupsMatch(*opened.get(), expected);
  // Available and reserved blocks stay uncovered.
  for (const char* address : {"1.0.64.0", "1.0.128.255"}) {
    EXPECT_EQ(opened.get()->lookupCountry(address), "-") << address;
  }
}

TEST(DelegatedStats, BadRecords) {
  const std::pair<std::string, std::string> cases[] = {
      {"r|AU|ipv4|1.0.0.0|256|20110811\n",
       "line 1: expected registry|cc|type|start|value|date|status but found 6 fields"},
      {"# c\n\nr|AU|ipv5|1.0.0.0|256|x|allocated\n", "line 3: unknown type \"ipv5\""},
      {"2|r|1|2|3|4|+0000\nr|AU|ipv4|1.0.0|256|x|allocated\n", "line 2: invalid start \"1.0.0\""},
      {"r|AU|ipv4|1.0.0.0|0|x|allocated\n", "line 1: invalid address count \"0\""},
      {"r|AU|ipv4|1.0.0.0|-1|x|allocated\n", "line 1: invalid address count \"-1\""},
      {"r|AU|ipv4|255.255.255.0|257|x|allocated\n",
       "line 1: 257 addresses from 255.255.255.0 run past the end of IPv4"},
      {"r|AU|ipv6|1.0.0.0|64|x|allocated\n", "line 1: invalid start \"1.0.0.0\""},
      {"r|AU|ipv6|2001:db8::|129|x|allocated\n", "line 1: invalid prefix length \"129\""},
      {"r|AU|ipv6|2001:db8::1|64|x|allocated\n",
       "line 1: network 2001:db8::1/64 has bits set beyond its prefix"},
      {"r||ipv4|1.0.0.0|256|x|assigned\n", "line 1: missing country"},
      {"r|AU|ipv4|1.0.0.0|256|x|allocated\nr|NZ|ipv4|1.0.0.128|256|x|allocated\n",
       "1 overlap between ranges of different countries (--overlaps=narrower gives the shared "
       "addresses to the narrower range):\n  stats line 1 (1.0.0.0-1.0.0.255, AU) and line 2 "
       "(1.0.0.128-1.0.1.127, NZ)"},
  };
  for (const auto& [text, message] : cases) {
    CountryRanges ranges;
    // The name given to addInput appears in the overlap message, while the reader's own errors
    // carry a line number and no input name.
    Status read = readDelegatedStats(text, ranges.addInput("stats"), kNames, ranges);
    if (read) {
      const Result<makegeodb::Database> database = ranges.build();
      read = database ? Status() : Status(std::unexpected(database.error()));
    }
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().message(), message) << text;
  }
}

TEST(DelegatedStats, RecognisedByTheFirstRecord) {
  const std::pair<std::string_view, bool> cases[] = {
      {kDelegatedFile, true},
      {"\xef\xbb\xbf"
       "2|r|1|2|3|4|+0000\n",
       true},
      {"\n# start|end|country\n1.0.0.0,1.0.0.255,AU\n", false},
      {"\"a|b\",1.0.0.0/8,AU\n", false},
      {"1.0.0.0/8 AU\n", false},
      {"", false},
  };
  for (const auto& [text, delegated] : cases) {
    EXPECT_EQ(makegeodb::looksLikeDelegatedStats(text), delegated) << text;
  }
}

}  // namespace
}  // namespace geotally
