// Runs the nightly cron script as it is shipped, with its settings from the
// environment, against the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main/fixture_logs.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

const std::string kScript = GEOTALLY_SOURCE_DIR "/scripts/nightly-report.sh";

// A path that cannot be opened gives an empty string, not an error. A missing report therefore
// fails its comparison, but a caller for which empty text would pass has to check for it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NightlyReport : public ::testing::Test {
 protected:
  NightlyReport() {
    database_ = testing::writeUsDatabase(dir_);
    std::filesystem::create_directory(dir_.path("reports"));
    // The day is 2026-12-01; its first and last instants count, the ones
    // just outside do not, whatever the offset they are written with.
    using testing::combinedLine;
    // The second line is 2026-12-01T00:00:00 in UTC, the day's first instant. Byte counts of 1,
    // 10, 20 and 300 add up differently for every choice of lines, so a traffic total of 30 proves
    // that exactly the 10 and the 20 were counted.
    dir_.write("access.log.1", combinedLine("192.0.2.1", "30/Nov/2026:23:59:59 +0000", "1") +
                                   combinedLine("192.0.2.2", "01/Dec/2026:01:00:00 +0100", "10"));
    dir_.write("access.log", combinedLine("192.0.2.3", "01/Dec/2026:23:59:59 +0000", "20") +
                                 combinedLine("192.0.2.4", "02/Dec/2026:00:00:00 +0000", "300"));
  }

  // LOG names access.log alone, yet the expected total includes the 10 bytes from access.log.1, so
  // the script has to find the rotated log beside it.
  testing::ProgramRun runScript(const std::string& database) {
    testing::ProgramLaunch launch;
    launch.binary = kScript;
    launch.launcher = {"/usr/bin/env",
                       std::string("GEOTALLY=") + GEOTALLY_BINARY,
                       "DATABASE=" + database,
                       "LOG=" + dir_.path("access.log"),
                       "REPORTS=" + dir_.path("reports"),
                       "DAY=2026-12-01",
                       "/bin/sh"};
    return testing::runProgram(launch);
  }

  std::string report() const { return dir_.path("reports/2026-12-01.json"); }

  testing::TempDir dir_;
  std::string database_;
};

TEST_F(NightlyReport, WritesExactlyTheDaysReportInPlace) {
  const testing::ProgramRun run = runScript(database_);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(report()),
            "{\n  \"US\": {\n    \"Traffic\": 30,\n    \"Visits\": 2,\n    \"UniqueVisits\": 2\n"
            "  }\n}\n");
  EXPECT_FALSE(std::filesystem::exists(report() + ".part"));
}

TEST_F(NightlyReport, AFailureGoesToStandardErrorAndKeepsTheOldReport) {
  dir_.write("reports/2026-12-01.json", "old report\n");
  // An empty file holds no database header at all, which is why the expected message ends in EOF.
  const std::string notADatabase = dir_.write("text.bin", "");
  const testing::ProgramRun run = runScript(notADatabase);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "cannot create log parser: error opening IP2Location database: EOF\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(report()), "old report\n");
  EXPECT_FALSE(std::filesystem::exists(report() + ".part"));
}

TEST(NightlyReportScript, IsTheOneTheReadmeShows) {
  const std::string script = readFile(kScript);
  // Searching for an empty string succeeds at position 0, so without this stop an unreadable
  // script would pass the test.
  ASSERT_FALSE(script.empty());
  // The README indents it by four blanks, as a code block.
  std::string indented;
  std::size_t start = 0;
  while (start < script.size()) {
    const std::size_t end = script.find('\n', start);
    const std::string text = script.substr(start, end - start);
    // Blank lines stay blank: "a\n\nb\n" becomes "    a\n\n    b\n". The README must match to the
    // byte, so trailing blanks there would fail the search.
    indented += text.empty() ? "\n" : "    " + text + "\n";
    start = end + 1;
  }
  EXPECT_NE(readFile(GEOTALLY_SOURCE_DIR "/README.md").find(indented), std::string::npos);
}

}  // namespace
}  // namespace geotally
