/*
 * Builds databases from small country lists and checks what they answer, by calling
 * MakeCountryDatabase and by running the make-geodb binary. Each test writes the shared texts it
 * needs into its own temporary directory, and a database that was made is opened again for
 * lookups. The texts depend on each other: every network in one lies inside a wider range of
 * another, so a changed address alters the results expected elsewhere. Failure tests compare whole
 * messages, line numbers included.
 */
#include "binwriter/make_country_database.h"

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

constexpr AddressFamily v4 = AddressFamily::ipv4;
constexpr AddressFamily v6 = AddressFamily::ipv6;

// Only AU and NL are listed, so FR in the delegated file finds no name and falls back to its code.
constexpr std::string_view names =
    R"({"3166-1": [{"alpha_2": "AU", "name": "Australia"}, {"alpha_2": "NL", "name": "Netherlands"}]})";

constexpr std::string_view rangeList =
    "\xef\xbb\xbf\"ip_from\",\"ip_to\",\"country_code\",\"country_name\"\r\n"
    "\"0\",\"16777215\",\"-\",\"-\"\r\n"
    "\"16777216\",\"16777471\",\"AU\",\"Australia (list)\"\r\n"
    "\"3221225984\",\"3221226239\",\"US\",\"United States\"\r\n";

constexpr std::string_view networkList =
    "# networks\n"
    "192.0.2.128/26,DE,Germany\n"
    "2001:db8:0:1::/64,BE,Belgium\n"
    "1.0.0.0/28,NZ\n";

constexpr std::string_view delegatedFile =
    "2|testnic|20261215|3|19830101|20261215|+0000\n"
    "testnic|*|ipv4|*|2|summary\n"
    "testnic|AU|ipv4|1.0.0.0|256|20110811|assigned\n"
    "testnic|FR|ipv4|198.51.100.0|200|20110811|allocated\n"
    "testnic|NL|ipv6|2001:db8::|32|20050101|allocated\n";

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts entries whatever they are called, so a leftover temporary file shows up without its name
// being known here.
std::size_t entriesIn(const testing::TempDir& directory) {
  const std::filesystem::directory_iterator entries(directory.path(""));
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Three lists of three shapes make one database; a range in one nests in a
// range of another, and a range given twice with the same country (AU) is
// fine, the first long name staying.
TEST(MakeCountryDatabase, ListsOfEveryShapeMakeOneDatabase) {
  const testing::TempDir directory;
  // The order matters: ranges.csv names AU "Australia (list)" before delegated.txt gives the same
  // range the name "Australia", and the earlier name is expected below.
  const std::vector<std::string> inputs = {directory.write("ranges.csv", rangeList),
                                           directory.write("networks.csv", networkList),
                                           directory.write("delegated.txt", delegatedFile)};
  const std::string output = directory.path("countries.bin");
  const Status made =
      binwriter::MakeCountryDatabase(inputs, output, directory.write("names.json", names));
  ASSERT_TRUE(made.has_value()) << made.error().message();

  const Uint128 nl = Uint128{0x20010db8} << 96;
  const Uint128 be = nl | Uint128{1} << 64;
  const std::vector<ExpectedRange> expected = {
      {v4, 0, 0x00ffffff, "-", "-"},
      {v4, 0x01000000, 0x010000ff, "AU", "Australia (list)"},
      {v4, 0x01000000, 0x0100000f, "NZ", "NZ"},
      {v4, 0xc0000200, 0xc00002ff, "US", "United States"},
      {v4, 0xc0000280, 0xc00002bf, "DE", "Germany"},
      {v4, 0xc6336400, 0xc63364c7, "FR", "FR"},
      {v6, nl, nl | ((Uint128{1} << 96) - 1), "NL", "Netherlands"},
      {v6, be, be | ((Uint128{1} << 64) - 1), "BE", "Belgium"},
  };
  const testing::OpenedDatabase opened(output);
  ASSERT_TRUE(opened.get());
  testing::expectLookupsMatch(*opened.get(), expected);
}

TEST(MakeCountryDatabase, WithoutTheNamesTableTheCodeIsTheName) {
  const testing::TempDir directory;
  const std::vector<std::string> inputs = {directory.write("delegated.txt", delegatedFile)};
  const std::string output = directory.path("countries.bin");
  // Nothing was written at the names path; that is no error, even with a delegated file among the
  // inputs.
  const Status made =
      binwriter::MakeCountryDatabase(inputs, output, directory.path("no-names.json"));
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
  const std::string ranges = directory.write("ranges.csv", rangeList);
  const std::string crossing = directory.write("crossing.csv", "1.0.0.128,1.0.1.127,CN\n");
  const std::string broken = directory.write("broken.csv", "# x\n1.0.0.0,1.0.0.255\n");
  // The first byte, 1, passes as a database type, so the cases with this output get beyond the
  // check on it.
  const std::string output = directory.write("countries.bin", std::string("\x01old", 4));
  const std::string namesPath = directory.path("names.json");
  struct Case {
    std::vector<std::string> inputs;
    std::string output;
    std::string message;
  };
  // The last case has good input and fails for its output alone: crossing.csv begins with '1',
  // byte 49, above the highest type, 24.
  const Case cases[] = {
      {{broken, ranges}, output,
       broken + ": line 2: expected start,end,country but found 2 fields"},
      {{ranges, crossing}, output,
       crossing + ": line 1: range overlaps the range on " + ranges + " line 3"},
      {{directory.path("missing.csv")}, output,
       "open " + directory.path("missing.csv") + ": no such file or directory"},
      {{ranges}, crossing, crossing + ": exists and is not a database file; not replacing it"},
  };
  for (const Case& c : cases) {
    const std::string before = contentsOf(c.output);
    const Status made = binwriter::MakeCountryDatabase(c.inputs, c.output, namesPath);
    ASSERT_FALSE(made.has_value()) << c.message;
    EXPECT_EQ(made.error().message(), c.message);
    EXPECT_EQ(contentsOf(c.output), before) << c.message;
    // The four are ranges.csv, crossing.csv, broken.csv and countries.bin.
    EXPECT_EQ(entriesIn(directory), 4u) << c.message;
  }
}

TEST(MakeGeodbProgram, ReportsOnStandardErrorWithStatus1) {
  const testing::TempDir directory;
  const std::string bad = directory.write("bad.csv", "\n\n1.0.0.9,1.0.0.8,AU\n");
  const std::string output = directory.path("out.bin");

  const testing::ProgramRun usage = testing::runProgram(MAKE_GEODB_BINARY, {output});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, "usage: make-geodb IN... OUT.BIN\n");

  const testing::ProgramRun failed = testing::runProgram(MAKE_GEODB_BINARY, {bad, output});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "make-geodb: " + bad + ": line 3: start is above end\n");
  EXPECT_FALSE(std::filesystem::exists(output));

  const std::string good = directory.write("good.csv", networkList);
  const testing::ProgramRun made =
      testing::runProgram(MAKE_GEODB_BINARY, {good, directory.write("more.csv", rangeList), output});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  const testing::OpenedDatabase opened(output);
  ASSERT_TRUE(opened.get());
  EXPECT_EQ(opened.get()->LookupCountry("192.0.2.130"), "DE");
  EXPECT_EQ(opened.get()->LookupCountry("192.0.2.1"), "US");
}

}  // namespace
}  // namespace geotally
