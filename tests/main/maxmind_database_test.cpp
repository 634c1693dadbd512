// geotally over a MaxMind DB file, against the BIN database made from the
// same range list and the one make-geodb makes of the MaxMind DB file: the
// built programs, compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/data/maxmind_writer.h"
#include "main/fixture_logs.h"
#include "makegeodb/make_country_database.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::combinedLine;
using testing::runProgram;

constexpr std::string_view kRanges =
    "1.0.0.0,1.0.0.255,AU\n"
    "8.8.8.0,8.8.8.255,US\n"
    "192.0.2.0,192.0.2.127,GB\n"
    "192.0.2.128,192.0.2.255,DE\n"
    "2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,NL\n"
    "2a00::,2a00:00ff:ffff:ffff:ffff:ffff:ffff:ffff,FR\n";

// The list above as a MaxMind DB file of our own writer.
std::string mmdbOfRanges() {
  benchdata::MmdbFile file;
  file.databaseType = "Test-Country";
  file.description = "a \"small\" list";
  struct Range {
    benchdata::Uint128 first, last;
    int bits;
    const char* code;
  };
  const benchdata::Uint128 ipv6Db8 = benchdata::Uint128{0x20010db8} << 96;
  const benchdata::Uint128 ipv6A00 = benchdata::Uint128{0x2a00} << 112;
  const std::vector<Range> ranges = {
      {0x01000000, 0x010000ff, 32, "AU"},
      {0x08080800, 0x080808ff, 32, "US"},
      {0xc0000200, 0xc000027f, 32, "GB"},
      {0xc0000280, 0xc00002ff, 32, "DE"},
      {ipv6Db8, ipv6Db8 + ((benchdata::Uint128{1} << 96) - 1), 128, "NL"},
      {ipv6A00, ipv6A00 + ((benchdata::Uint128{1} << 104) - 1), 128, "FR"},
  };
  for (const Range& range : ranges) {
    for (const auto& [address, prefix] :
         benchdata::networksOf(range.first, range.last, range.bits)) {
      file.networks.push_back(
          {address, prefix + (range.bits == 32 ? 96 : 0), benchdata::countryRecord(range.code)});
    }
  }
  return benchdata::encodeMmdb(file);
}

std::string logOfEveryClass() {
  std::string log;
  for (const char* address :
       {"1.0.0.1", "::ffff:1.0.0.2", "8.8.8.8", "2002:808:808::1", "192.0.2.1", "192.0.2.200",
        "2001:0:4136:e378:8000:63bf:3fff:3f7f", "2001:db8::1", "2a00::5", "2a01::1", "9.9.9.9",
        "not-an-address", "2001:db8::1"}) {
    log += combinedLine(address, "10/Oct/2026:13:55:36 +0000", "100");
  }
  return log;
}

TEST(MaxMindDatabase, GivesTheReportOfTheBinMadeFromTheSameList) {
  const testing::TempDir dir;
  const std::string csv = dir.write("ranges.csv", kRanges);
  const std::string bin = dir.path("ranges.bin");
  ASSERT_TRUE(makegeodb::makeCountryDatabase(std::vector<std::string>{csv}, bin, ""));
  const std::string mmdb = dir.write("countries.mmdb", mmdbOfRanges());
  // make-geodb reads the MaxMind DB file as it reads a list.
  const std::string madeBin = dir.path("from-mmdb.bin");
  const testing::ProgramRun made = runProgram(MAKE_GEODB_BINARY, {mmdb, madeBin});
  ASSERT_EQ(made.status, 0) << made.out << made.err;

  const std::string log = "--log-file=" + dir.write("access.log", logOfEveryClass());
  const std::string from = "--date-from=2026-10-01T00:00:00";
  const testing::ProgramRun fromBin = runProgram({bin, log, from});
  ASSERT_EQ(fromBin.status, 0) << fromBin.out;
  EXPECT_NE(fromBin.out.find("\"NL\""), std::string::npos);
  for (const std::string& database : {mmdb, madeBin}) {
    SCOPED_TRACE(database);
    const testing::ProgramRun run = runProgram({database, log, from});
    EXPECT_EQ(run.out, fromBin.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }

  const testing::ProgramRun summary = runProgram({mmdb, log, from, "--summary"});
  EXPECT_EQ(summary.out, fromBin.out);
  EXPECT_NE(summary.err.find("geotally: database: MaxMind DB \"Test-Country\", built 2024-06-01: "
                             "\"a \\\"small\\\" list\"\n"),
            std::string::npos)
      << summary.err;
  const testing::ProgramRun binSummary = runProgram({bin, log, from, "--summary"});
  EXPECT_EQ(binSummary.err.find("database:"), std::string::npos) << binSummary.err;
}

TEST(MaxMindDatabase, AHostileFileEndsTheRunWithOneLine) {
  const testing::TempDir dir;
  std::string bytes = mmdbOfRanges();
  const std::string log = "--log-file=" + dir.write("access.log", logOfEveryClass());
  // The first node's left record points back at the root: a loop.
  bytes[0] = bytes[1] = bytes[2] = 0;
  bytes[3] &= 0x0f;
  const std::string looping = dir.write("looping.mmdb", bytes);
  const testing::ProgramRun run = runProgram({looping, log});
  EXPECT_EQ(run.out, "cannot create log parser: error opening IP2Location database: MaxMind DB " +
                         looping + ": search tree node 0: the tree loops\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);

  const std::string cut = dir.write("cut.mmdb", bytes.substr(0, bytes.size() / 2));
  const testing::ProgramRun cutRun = runProgram({cut, log});
  EXPECT_TRUE(
      cutRun.out.starts_with("cannot create log parser: error opening IP2Location "
                             "database: " +
                             cut +
                             ": no MaxMind DB metadata at its end (cut short?), "
                             "and as BIN: "))
      << cutRun.out;
  EXPECT_EQ(cutRun.status, 1);
}

}  // namespace
}  // namespace geotally
