/*
 * Checks how CountryRanges turns country ranges into a database. The lookup tests feed a list of
 * ranges through addAll, build the database, open it and compare its answers with those expected
 * from the same list. One test does this with random nested ranges, another with ranges at the
 * limits of both address families. The last test expects build to fail and compares the exact
 * message.
 */
#include "binwriter/country_ranges.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lookup_model.h"

namespace geotally {
namespace {

using binwriter::AddressBlock;
using binwriter::CountryRanges;
using testing::ExpectedRange;
using testing::OpenedDatabase;

constexpr AddressFamily v4 = AddressFamily::ipv4;
constexpr AddressFamily v6 = AddressFamily::ipv6;
constexpr Uint128 v4Maximum = 0xffffffffu;
constexpr Uint128 v6Maximum = ~Uint128{0};

// The lines are numbered from 1 in list order, as if the ranges had been read from one input. A
// failed ASSERT leaves only this helper, not its caller.
void addAll(CountryRanges& ranges, const std::vector<ExpectedRange>& list) {
  const std::uint32_t input = ranges.addInput("list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ExpectedRange& range = list[i];
    ASSERT_TRUE(ranges.add({range.family, range.first, range.last}, range.code, range.name,
                           {input, i + 1}));
  }
}

void expectBuiltLookups(const std::vector<ExpectedRange>& list) {
  CountryRanges ranges;
  addAll(ranges, list);
  const Result<binwriter::Database> database = ranges.build();
  ASSERT_TRUE(database.has_value()) << database.error().message();
  const OpenedDatabase opened(*database);
  ASSERT_TRUE(opened.get());
  testing::expectLookupsMatch(*opened.get(), list);
}

// Random sets of ranges, each inside or beside the others, never across: the
// narrowest holding an address must win, however deep and in whatever order.
TEST(CountryRanges, NarrowestRangeWinsAtAnyDepth) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    std::vector<ExpectedRange> list;
    const Uint128 base = seed % 2 ? 0 : 0x0a000000;  // also from the lowest address on
    while (list.size() < 12) {
      std::uniform_int_distribution<unsigned> offset(0, 40);
      unsigned a = offset(random);
      unsigned b = offset(random);
      if (a > b) std::swap(a, b);
      const Uint128 first = base + a;
      const Uint128 last = base + b;
      // Two ranges cross when they share addresses but neither holds the other: 5 to 10 crosses 8
      // to 20, while 8 to 10 is nested in it and 5 to 7 lies apart. Crossing candidates are
      // dropped because build rejects overlaps, and equal ones because a repeat with another
      // country is an error too.
      bool crosses = false;
      bool same = false;
      for (const ExpectedRange& other : list) {
        same = same || (other.first == first && other.last == last);
        const bool apart = last < other.first || first > other.last;
        const bool nested = (first >= other.first && last <= other.last) ||
                            (other.first >= first && other.last <= last);
        crosses = crosses || !(apart || nested);
      }
      if (crosses || same) continue;
      std::string code = "C0";
      // Five codes for twelve ranges, so some countries own several ranges, nested or apart.
      code[1] = static_cast<char>('0' + list.size() % 5);
      std::string name = "Country ";
      name += code;
      list.push_back({v4, first, last, code, name});
    }
    // The seed alone determines the list, so a failing one can be replayed from this trace.
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectBuiltLookups(list);
  }
}

// Ranges at the very ends of both families, nested, with a repeated range of
// the same country (its first long name stays).
TEST(CountryRanges, EndsOfTheAddressSpace) {
  // Address 0 lies in AA, DD and BB, and the single-address BB must win; 1 to 255 belong to DD,
  // and 256 falls back to AA.
  const std::vector<ExpectedRange> list = {
      {v4, 0, v4Maximum, "AA", "All"},          {v4, 0, 0, "BB", "Zero"},
      {v4, v4Maximum - 1, v4Maximum, "CC", "Top"}, {v4, 0, 255, "DD", "Low"},
      {v6, 0, v6Maximum, "EE", "All six"},      {v6, v6Maximum - 255, v6Maximum, "FF", "Top six"},
      {v6, v6Maximum - 255, v6Maximum, "FF", "Another name"},
  };
  expectBuiltLookups(list);
}

// Messages name both lines, with the other line's input when it differs.
TEST(CountryRanges, ConflictsNameBothLines) {
  struct Case {
    AddressBlock first;
    std::string firstCode;
    AddressBlock second;
    std::string secondCode;
    bool sameInput;
    std::string message;
  };
  const Case cases[] = {
      {{v4, 10, 20}, "AA", {v4, 15, 25}, "BB", false, "b.csv: line 2: range overlaps the range on a.csv line 1"},
      {{v4, 15, 25}, "AA", {v4, 10, 20}, "BB", false, "a.csv: line 1: range overlaps the range on b.csv line 2"},
      {{v6, 10, 20}, "AA", {v6, 20, 30}, "BB", true, "a.csv: line 2: range overlaps the range on line 1"},
      {{v4, 10, 20}, "AA", {v4, 10, 20}, "BB", false, "b.csv: line 2: range repeats the range on a.csv line 1 with another country"},
  };
  for (const Case& c : cases) {
    CountryRanges ranges;
    const std::uint32_t a = ranges.addInput("a.csv");
    const std::uint32_t b = c.sameInput ? a : ranges.addInput("b.csv");
    ASSERT_TRUE(ranges.add(c.first, c.firstCode, "", {a, 1}));
    ASSERT_TRUE(ranges.add(c.second, c.secondCode, "", {b, 2}));
    // add accepts both ranges even though they clash; the conflict comes out only here.
    const Result<binwriter::Database> database = ranges.build();
    ASSERT_FALSE(database.has_value()) << c.message;
    EXPECT_EQ(database.error().message(), c.message);
  }
}

}  // namespace
}  // namespace geotally
