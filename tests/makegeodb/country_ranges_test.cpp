#include "makegeodb/country_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lookup_model.h"

namespace geotally {
namespace {

using makegeodb::AddressBlock;
using makegeodb::CountryRanges;
using testing::ExpectedRange;
using testing::OpenedDatabase;

constexpr AddressFamily kV4 = AddressFamily::ipv4;
constexpr AddressFamily kV6 = AddressFamily::ipv6;
constexpr Uint128 kV4Maximum = 0xffffffffu;
constexpr Uint128 kV6Maximum = ~Uint128{0};

void addAll(CountryRanges& ranges, const std::vector<ExpectedRange>& list) {
  const std::uint32_t input = ranges.addInput("list");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ExpectedRange& range = list[i];
    ASSERT_TRUE(ranges.add({range.family, range.first, range.last}, range.code, range.name,
                           {input, i + 1}));
  }
}

// The database of `list` built under `rule`, opened, and how many overlaps
// it settled; no database (and a failure) when it is not built.
struct Built {
  std::unique_ptr<OpenedDatabase> opened;
  std::size_t overlapsResolved = 0;
};

Built buildAndOpen(const std::vector<ExpectedRange>& list,
                   makegeodb::OverlapRule rule = makegeodb::OverlapRule::refuse) {
  CountryRanges ranges;
  addAll(ranges, list);
  const Result<makegeodb::BuiltDatabase> built = ranges.build(rule);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  if (!built) return {};
  auto opened = std::make_unique<OpenedDatabase>(built->database);
  EXPECT_TRUE(opened->get());
  if (!opened->get()) return {};
  return Built{std::move(opened), built->overlapsResolved};
}

void expectBuiltLookups(const std::vector<ExpectedRange>& list) {
  const Built built = buildAndOpen(list);
  if (built.opened) testing::expectLookupsMatch(*built.opened->get(), list);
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
      code[1] = static_cast<char>('0' + list.size() % 5);
      std::string name = "Country ";
      name += code;
      list.push_back({kV4, first, last, code, name});
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectBuiltLookups(list);
  }
}

// Ranges at the very ends of both families, nested, with a repeated range of
// the same country (its first long name stays).
TEST(CountryRanges, EndsOfTheAddressSpace) {
  const std::vector<ExpectedRange> list = {
      {kV4, 0, kV4Maximum, "AA", "All"},
      {kV4, 0, 0, "BB", "Zero"},
      {kV4, kV4Maximum - 1, kV4Maximum, "CC", "Top"},
      {kV4, 0, 255, "DD", "Low"},
      {kV6, 0, kV6Maximum, "EE", "All six"},
      {kV6, kV6Maximum - 255, kV6Maximum, "FF", "Top six"},
      {kV6, kV6Maximum - 255, kV6Maximum, "FF", "Another name"},
  };
  expectBuiltLookups(list);
}

// Overlaps between countries name both lines, with the other line's input
// when it differs, both ranges and both countries; a range of the same
// country given again is no overlap, the same range of another country is.
TEST(CountryRanges, ConflictsNameBothLines) {
  const std::string header =
      "1 overlap between ranges of different countries (--overlaps=narrower gives the "
      "shared addresses to the narrower range):\n  ";
  struct Case {
    AddressBlock first;
    std::string firstCode;
    AddressBlock second;
    std::string secondCode;
    bool sameInput;
    std::string message;
  };
  const Case cases[] = {
      {{kV4, 10, 20},
       "AA",
       {kV4, 15, 25},
       "BB",
       false,
       header + "a.csv line 1 (0.0.0.10-0.0.0.20, AA) and b.csv line 2 (0.0.0.15-0.0.0.25, BB)"},
      {{kV4, 15, 25},
       "AA",
       {kV4, 10, 20},
       "BB",
       false,
       header + "b.csv line 2 (0.0.0.10-0.0.0.20, BB) and a.csv line 1 (0.0.0.15-0.0.0.25, AA)"},
      {{kV6, 10, 20},
       "AA",
       {kV6, 20, 30},
       "BB",
       true,
       header + "a.csv line 1 (::a-::14, AA) and line 2 (::14-::1e, BB)"},
      {{kV4, 10, 20},
       "AA",
       {kV4, 10, 20},
       "BB",
       false,
       header + "a.csv line 1 (0.0.0.10-0.0.0.20, AA) and b.csv line 2 (0.0.0.10-0.0.0.20, BB)"},
  };
  for (const Case& c : cases) {
    CountryRanges ranges;
    const std::uint32_t a = ranges.addInput("a.csv");
    const std::uint32_t b = c.sameInput ? a : ranges.addInput("b.csv");
    ASSERT_TRUE(ranges.add(c.first, c.firstCode, "", {a, 1}));
    ASSERT_TRUE(ranges.add(c.second, c.secondCode, "", {b, 2}));
    const Result<makegeodb::Database> database = ranges.build();
    ASSERT_FALSE(database.has_value()) << c.message;
    EXPECT_EQ(database.error().message(), c.message);
  }
}

// Many overlaps: the count of all, then the first ones in address order,
// then how many more there are. IPv6 ones count with the IPv4 ones.
TEST(CountryRanges, ManyOverlapsAreCountedAndTheFirstListed) {
  CountryRanges ranges;
  const std::uint32_t input = ranges.addInput("many.csv");
  std::size_t line = 0;
  for (Uint128 base = 0; base < 1100; base += 100) {
    ASSERT_TRUE(ranges.add({kV4, base, base + 9}, "AA", "", {input, ++line}));
    ASSERT_TRUE(ranges.add({kV4, base + 5, base + 14}, "BB", "", {input, ++line}));
  }
  // One range across the ends of two others, with a third inside it, in IPv6.
  for (Uint128 first : {Uint128{0}, Uint128{20}, Uint128{40}}) {
    ASSERT_TRUE(ranges.add({kV6, first, first + 10}, "CC", "", {input, ++line}));
  }
  ASSERT_TRUE(ranges.add({kV6, 5, 45}, "DD", "", {input, ++line}));
  const Result<makegeodb::Database> database = ranges.build();
  ASSERT_FALSE(database.has_value());
  const std::string message = database.error().message();
  EXPECT_TRUE(message.starts_with("13 overlaps between ranges of different countries")) << message;
  EXPECT_NE(
      message.find("\n  many.csv line 1 (0.0.0.0-0.0.0.9, AA) and line 2 (0.0.0.5-0.0.0.14, BB)\n"),
      std::string::npos)
      << message;
  EXPECT_NE(message.find("\n  many.csv line 19 (0.0.3.132-0.0.3.141, AA) and line 20"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("line 21"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("\n  and 3 more")) << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 11);
}

// The long name that each IPv4 address (as a number) finds.
void expectLongNames(const GeoDatabase& database,
                     std::span<const std::pair<Uint128, const char*>> lookups) {
  for (const auto& [address, name] : lookups) {
    const std::string text = testing::addressText(kV4, address);
    const Result<GeoRecord> record = database.LookupAll(text);
    ASSERT_TRUE(record.has_value()) << text;
    EXPECT_EQ(record->countryLong, name) << text;
  }
}

// Under the narrower rule: the shared addresses of two countries' ranges go
// to the narrower one, or on a tie to the later line, and the same range
// twice to the later line; ranges nested in either still win.
TEST(CountryRanges, NarrowerRangeTakesTheSharedAddresses) {
  const std::vector<ExpectedRange> list = {
      {kV4, 100, 199, "AA", "AA"},      {kV4, 150, 299, "BB", "BB"},
      {kV4, 160, 170, "CC", "CC"},                                    // narrower first
      {kV4, 400, 499, "DD", "DD"},      {kV4, 450, 549, "EE", "EE"},  // a tie
      {kV4, 600, 699, "FF", "FF"},      {kV4, 600, 699, "GG", "GG"},  // the same range
      {kV6, 0, kV6Maximum, "HH", "HH"}, {kV6, 10, 20, "II", "II"},    // nested only
  };
  const Built built = buildAndOpen(list, makegeodb::OverlapRule::narrower);
  ASSERT_TRUE(built.opened);
  EXPECT_EQ(built.overlapsResolved, 3u);  // AA-BB, DD-EE, FF-GG
  const GeoDatabase& database = *built.opened->get();
  const std::pair<Uint128, const char*> lookups[] = {
      {99, "-"},   {100, "AA"}, {159, "AA"}, {160, "CC"}, {170, "CC"}, {171, "AA"},
      {199, "AA"}, {200, "BB"}, {299, "BB"}, {449, "DD"}, {450, "EE"}, {499, "EE"},
      {549, "EE"}, {550, "-"},  {600, "GG"}, {699, "GG"},
  };
  expectLongNames(database, lookups);
  EXPECT_EQ(database.lookupCountry("::14"), "II");  // 20
  EXPECT_EQ(database.lookupCountry("::15"), "HH");
}

// Ranges of one country that overlap are one range, in chains, at any
// depth; a range of another country inside the joined range is nested.
TEST(CountryRanges, OneCountrysOverlappingRangesJoin) {
  const std::vector<ExpectedRange> list = {
      {kV4, 0, 1000, "AA", "Outer"},   {kV4, 100, 200, "BB", "First"},
      {kV4, 150, 300, "BB", "Second"}, {kV4, 250, 400, "BB", "Third"},
      {kV4, 180, 350, "CC", "Across"},  // inside the joined BB range only
      {kV4, 120, 130, "AA", "Inner"},   // nested two deep
      {kV4, 900, 1100, "AA", "Wider"},  // grows the outer range
  };
  const Built built = buildAndOpen(list);
  ASSERT_TRUE(built.opened);
  const std::pair<Uint128, const char*> lookups[] = {
      {0, "Outer"},   {99, "Outer"},  {100, "First"}, {119, "First"},  {120, "Inner"},
      {130, "Inner"}, {131, "First"}, {179, "First"}, {180, "Across"}, {350, "Across"},
      {351, "First"}, {400, "First"}, {401, "Outer"}, {1100, "Outer"}, {1101, "-"},
  };
  expectLongNames(*built.opened->get(), lookups);
}

}  // namespace
}  // namespace geotally
