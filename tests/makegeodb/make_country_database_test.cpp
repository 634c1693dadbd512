#include "makegeodb/make_country_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lookup_model.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::ExpectedRange;

constexpr AddressFamily kV4 = AddressFamily::ipv4;
constexpr AddressFamily kV6 = AddressFamily::ipv6;

// FR and NZ, which occur in the lists below, have no entry here, so their long name falls back to
// the code.
constexpr std::string_view kNames =
    R"({"3166-1": [{"alpha_2": "AU", "name": "Australia"}, {"alpha_2": "NL", "name": "Netherlands"}]})";

constexpr std::string_view kRangeList =
    "\xef\xbb\xbf\"ip_from\",\"ip_to\",\"country_code\",\"country_name\"\r\n"
    "\"0\",\"16777215\",\"-\",\"-\"\r\n"
    "\"16777216\",\"16777471\",\"AU\",\"Australia (list)\"\r\n"
    "\"3221225984\",\"3221226239\",\"US\",\"United States\"\r\n";

constexpr std::string_view kNetworkList =
    "# networks\n"
    "192.0.2.128/26,DE,Germany\n"
    "2001:db8:0:1::/64,BE,Belgium\n"
    "1.0.0.0/28,NZ\n";

constexpr std::string_view kDelegatedFile =
    "2|testnic|20261215|3|19830101|20261215|+0000\n"
    "testnic|*|ipv4|*|2|summary\n"
    "testnic|AU|ipv4|1.0.0.0|256|20110811|assigned\n"
    "testnic|FR|ipv4|198.51.100.0|200|20110811|allocated\n"
    "testnic|NL|ipv6|2001:db8::|32|20050101|allocated\n";

// Compared whole with standard error, so a change to the program's usage line must be made here
// too.
const std::string kUsage = "usage: make-geodb [-v] [--overlaps=narrower] IN... OUT.BIN\n";

// Overlapping ranges of every shape that public lists show, in both families.
const std::string kOverlapping =
    GEOTALLY_SOURCE_DIR "/tests/makegeodb/fixtures/overlapping_ranges.csv";

// Binary mode keeps the bytes unchanged, so two results can be compared to show that a file was
// not touched. A file that cannot be opened reads as an empty string.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory iterator is single-pass and used up by the count, so each call opens the directory
// anew.
std::size_t entriesIn(const testing::TempDir& directory) {
  const std::filesystem::directory_iterator entries(directory.path(""));
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Three lists of three shapes make one database; a range in one nests in a
// range of another, and a range given twice with the same country (AU) is
// fine, the first long name staying.
TEST(MakeCountryDatabase, ListsOfEveryShapeMakeOneDatabase) {
  const testing::TempDir directory;
  // The order matters: ranges.csv comes first, so its "Australia (list)" stays, not the
  // "Australia" that the names table gives the same range in delegated.txt.
  const std::vector<std::string> inputs = {directory.write("ranges.csv", kRangeList),
                                           directory.write("networks.csv", kNetworkList),
                                           directory.write("delegated.txt", kDelegatedFile)};
  const std::string output = directory.path("countries.bin");
  const Result<makegeodb::DatabaseSummary> made =
      makegeodb::makeCountryDatabase(inputs, output, directory.write("names.json", kNames));
  ASSERT_TRUE(made.has_value()) << made.error().message();

  const Uint128 nl = Uint128{0x20010db8} << 96;
  const Uint128 be = nl | Uint128{1} << 64;
  // The "-" row expects what an uncovered address also gives. FR's 200 addresses end at 0xc6336400
  // + 200 - 1 = 0xc63364c7, and the NZ, DE and BE blocks must win over the wider ranges around
  // them.
  const std::vector<ExpectedRange> expected = {
      {kV4, 0, 0x00ffffff, "-", "-"},
      {kV4, 0x01000000, 0x010000ff, "AU", "Australia (list)"},
      {kV4, 0x01000000, 0x0100000f, "NZ", "NZ"},
      {kV4, 0xc0000200, 0xc00002ff, "US", "United States"},
      {kV4, 0xc0000280, 0xc00002bf, "DE", "Germany"},
      {kV4, 0xc6336400, 0xc63364c7, "FR", "FR"},
      {kV6, nl, nl | ((Uint128{1} << 96) - 1), "NL", "Netherlands"},
      {kV6, be, be | ((Uint128{1} << 64) - 1), "BE", "Belgium"},
  };
  const testing::OpenedDatabase opened(output);
  ASSERT_TRUE(opened.get());
  testing::expectLookupsMatch(*opened.get(), expected);
}

TEST(MakeCountryDatabase, WithoutTheNamesTableTheCodeIsTheName) {
  const testing::TempDir directory;
  const std::vector<std::string> inputs = {directory.write("delegated.txt", kDelegatedFile)};
  const std::string output = directory.path("countries.bin");
  // The names path points at a file that was not created; that is no error, and AU keeps its code
  // as the long name.
  const Result<makegeodb::DatabaseSummary> made =
      makegeodb::makeCountryDatabase(inputs, output, directory.path("no-names.json"));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const testing::OpenedDatabase opened(output);
  ASSERT_TRUE(opened.get());
  const Result<GeoRecord> record = opened.get()->LookupAll("1.0.0.1");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->countryShort, "AU");
  EXPECT_EQ(record->countryLong, "AU");
}

// Bad input, in the first list or only in how the lists meet, leaves the old
// database as it was and no other file behind; so does an output that looks
// like a list, named last by mistake.
TEST(MakeCountryDatabase, FailuresLeaveTheOldDatabase) {
  const testing::TempDir directory;
  const std::string ranges = directory.write("ranges.csv", kRangeList);
  const std::string crossing = directory.write("crossing.csv", "1.0.0.128,1.0.1.127,CN\n");
  const std::string broken = directory.write("broken.csv", "# x\n1.0.0.0,1.0.0.255\n");
  const std::string output = directory.write("countries.bin", std::string("\x01old", 4));
  const std::string namesPath = directory.path("names.json");
  struct Case {
    std::vector<std::string> inputs;
    std::string output;
    std::string message;
  };
  const Case cases[] = {
      {{broken, ranges},
       output,
       broken + ": line 2: expected start,end,country but found 2 fields"},
      {{ranges, crossing},
       output,
       "1 overlap between ranges of different countries (--overlaps=narrower gives the "
       "shared addresses to the narrower range):\n  " +
           ranges + " line 3 (1.0.0.0-1.0.0.255, AU) and " + crossing +
           " line 1 (1.0.0.128-1.0.1.127, CN)"},
      {{directory.path("missing.csv")},
       output,
       "open " + directory.path("missing.csv") + ": no such file or directory"},
      {{ranges}, crossing, crossing + ": exists and is not a database file; not replacing it"},
  };
  for (const Case& c : cases) {
    const std::string before = contentsOf(c.output);
    const Result<makegeodb::DatabaseSummary> made =
        makegeodb::makeCountryDatabase(c.inputs, c.output, namesPath);
    ASSERT_FALSE(made.has_value()) << c.message;
    EXPECT_EQ(made.error().message(), c.message);
    EXPECT_EQ(contentsOf(c.output), before) << c.message;
    EXPECT_EQ(entriesIn(directory), 4u) << c.message;
  }
}

TEST(MakeGeodbProgram, ReportsOnStandardErrorWithStatus1) {
  const testing::TempDir directory;
  const std::string bad = directory.write("bad.csv", "\n\n1.0.0.9,1.0.0.8,AU\n");
  const std::string output = directory.path("out.bin");

  const testing::ProgramRun usage = testing::runProgram(MAKE_GEODB_BINARY, {output});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, kUsage);

  const testing::ProgramRun failed = testing::runProgram(MAKE_GEODB_BINARY, {bad, output});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "make-geodb: " + bad + ": line 3: start is above end\n");
  EXPECT_FALSE(std::filesystem::exists(output));

  const std::string good = directory.write("good.csv", kNetworkList);
  const testing::ProgramRun made = testing::runProgram(
      MAKE_GEODB_BINARY, {good, directory.write("more.csv", kRangeList), output});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const testing::OpenedDatabase opened(output);
  ASSERT_TRUE(opened.get());
  EXPECT_EQ(opened.get()->lookupCountry("192.0.2.130"), "DE");
  EXPECT_EQ(opened.get()->lookupCountry("192.0.2.1"), "US");
}

// By default the overlaps between countries are refused, each named; the
// overlaps within one country are joined, and ranges nested in a joined
// range are no overlap.
TEST(MakeCountryDatabase, OverlapsBetweenCountriesAreListed) {
  const testing::TempDir directory;
  const std::string output = directory.path("countries.bin");
  const Result<makegeodb::DatabaseSummary> made =
      makegeodb::makeCountryDatabase({&kOverlapping, 1}, output, directory.path("names.json"));
  ASSERT_FALSE(made.has_value());
  const std::string& f = kOverlapping;
  EXPECT_EQ(made.error().message(),
            "4 overlaps between ranges of different countries (--overlaps=narrower gives "
            "the shared addresses to the narrower range):\n"
            "  " +
                f +
                " line 12 (10.1.0.0-10.1.0.255, FR) and line 13 (10.1.0.200-10.1.1.99, DE)\n"
                "  " +
                f +
                " line 15 (10.2.0.0-10.2.0.99, NL) and line 16 (10.2.0.50-10.2.1.255, BE)\n"
                "  " +
                f +
                " line 18 (10.3.0.0-10.3.0.99, IT) and line 19 (10.3.0.50-10.3.0.149, ES)\n"
                "  " +
                f +
                " line 27 (2001:db8:2::-2001:db8:2::ffff, AU) and line 28 "
                "(2001:db8:2::f000-2001:db8:2::1:fff, NZ)");
  EXPECT_FALSE(std::filesystem::exists(output));
}

// With the narrower rule the same lists build: the shared addresses go to
// the narrower range, or to the later line when both are as wide.
TEST(MakeCountryDatabase, NarrowerRangesTakeTheSharedAddresses) {
  const testing::TempDir directory;
  const std::string output = directory.path("countries.bin");
  const Result<makegeodb::DatabaseSummary> made = makegeodb::makeCountryDatabase(
      {&kOverlapping, 1}, output, directory.path("names.json"), makegeodb::OverlapRule::narrower);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(made->overlapsResolved, 4u);
  EXPECT_EQ(made->ipv4Ranges, 18u);
  EXPECT_EQ(made->ipv6Ranges, 8u);
  EXPECT_EQ(made->countries, 14u);
  EXPECT_EQ(made->bytes, std::filesystem::file_size(output));
  const testing::OpenedDatabase opened(output);
  ASSERT_TRUE(opened.get());
  const std::pair<const char*, const char*> lookups[] = {
      // One country's overlapping lines as one range, another's range inside.
      {"9.255.255.255", "-"},
      {"10.0.0.0", "DK"},
      {"10.0.2.99", "DK"},
      {"10.0.2.100", "SE"},
      {"10.0.3.10", "SE"},
      {"10.0.3.11", "DK"},
      {"10.0.3.255", "DK"},
      {"10.0.4.0", "-"},
      // The later line narrower, then the earlier one.
      {"10.1.0.199", "FR"},
      {"10.1.0.200", "DE"},
      {"10.1.0.255", "DE"},
      {"10.1.1.99", "DE"},
      {"10.1.1.100", "-"},
      {"10.2.0.49", "NL"},
      {"10.2.0.50", "NL"},
      {"10.2.0.99", "NL"},
      {"10.2.0.100", "BE"},
      {"10.2.1.255", "BE"},
      // A tie goes to the later line.
      {"10.3.0.49", "IT"},
      {"10.3.0.50", "ES"},
      {"10.3.0.99", "ES"},
      {"10.3.0.149", "ES"},
      {"10.3.0.150", "-"},
      {"10.4.0.255", "US"},
      {"10.4.1.0", "CA"},
      {"10.4.2.0", "US"},
      {"2001:db8:1::", "JP"},
      {"2001:db8:1::1:ffff", "JP"},
      {"2001:db8:1::2:0", "-"},
      {"2001:db8:2::f", "AU"},
      {"2001:db8:2::10", "FJ"},
      {"2001:db8:2::20", "AU"},
      {"2001:db8:2::efff", "AU"},
      {"2001:db8:2::f000", "NZ"},
      {"2001:db8:2::ffff", "NZ"},
      {"2001:db8:2::1:fff", "NZ"},
      {"2001:db8:2::1:1000", "-"},
  };
  for (const auto& [address, code] : lookups) {
    EXPECT_EQ(opened.get()->lookupCountry(address), code) << address;
  }
}

TEST(MakeGeodbProgram, OptionsForOverlapsAndASummary) {
  const testing::TempDir directory;
  const std::string output = directory.path("out.bin");
  const testing::ProgramRun refused =
      testing::runProgram(MAKE_GEODB_BINARY, {kOverlapping, output});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(
      refused.err.starts_with("make-geodb: 4 overlaps between ranges of different "
                              "countries (--overlaps=narrower"))
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(output));

  const testing::ProgramRun made =
      testing::runProgram(MAKE_GEODB_BINARY, {"--overlaps=narrower", "-v", kOverlapping, output});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err,
            "make-geodb: 4 overlaps between ranges of different countries resolved: the shared "
            "addresses went to the narrower range\n"
            "make-geodb: wrote " +
                output + ": 18 IPv4 ranges, 8 IPv6 ranges, 14 countries, " +
                std::to_string(std::filesystem::file_size(output)) + " bytes\n");

  // -v alone: the summary only; "--" before a file that looks like an option.
  const std::string dashed = directory.write("-v", "192.0.2.0/24,NL\n");
  const testing::ProgramRun quiet =
      testing::runProgram(MAKE_GEODB_BINARY, {"-v", "--", dashed, output});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "make-geodb: wrote " + output +
                           ": 3 IPv4 ranges, 1 IPv6 range, 1 country, " +
                           std::to_string(std::filesystem::file_size(output)) + " bytes\n");
}

TEST(MakeGeodbProgram, HelpAndVersionOnStandardOutput) {
  const testing::ProgramRun help = testing::runProgram(MAKE_GEODB_BINARY, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with(kUsage + "\n")) << help.out;
  // The trailing spaces matter: in the usage line -v and --overlaps=narrower are followed by "]",
  // so these two can match only in the text after it.
  for (const char* part : {"-v ", "--overlaps=narrower ", "Exit status", "man make-geodb"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  const testing::ProgramRun version = testing::runProgram(MAKE_GEODB_BINARY, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "make-geodb " GEOTALLY_VERSION "\n");
  // Help or a version line that cannot be written fails the run.
  for (const char* asked : {"--help", "--version"}) {
    // /dev/full fails writes with a no-space error. Buffered output may show that only when it is
    // flushed, so the exit status has to depend on the flush as well.
    const testing::ProgramRun full = testing::runProgram(
        testing::ProgramLaunch{MAKE_GEODB_BINARY, {asked}, "/dev/null", "/dev/full", {}});
    EXPECT_EQ(full.status, 1) << asked;
  }

  // Only alone are they asked for; other words that start with "-" are bad
  // usage, as are too few files.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } wrong[] = {
      {{"--help", "a.csv", "out.bin"}, "make-geodb: unknown option \"--help\"\n" + kUsage},
      {{"--overlaps=widest", "a.csv", "out.bin"},
       "make-geodb: unknown option \"--overlaps=widest\"\n" + kUsage},
      {{"-v", "out.bin"}, kUsage},
      {{}, kUsage},
  };
  // --help beside other words is reported as unknown, and -v does not count as a file, which
  // leaves one name in {"-v", "out.bin"}. An unknown option is named first and the usage line
  // follows.
  for (const auto& [arguments, err] : wrong) {
    const testing::ProgramRun run = testing::runProgram(MAKE_GEODB_BINARY, arguments);
    EXPECT_EQ(run.status, 1) << err;
    EXPECT_EQ(run.out, "") << err;
    EXPECT_EQ(run.err, err);
  }
}

}  // namespace
}  // namespace geotally
