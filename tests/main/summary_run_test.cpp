// Runs the built program with --summary over fixture logs: what standard
// error says of each kind of line, and that standard output and the exit
// status do not change for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/fixture_logs.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::combinedLine;
using testing::ProgramRun;
using testing::runProgram;

class SummaryRun : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::string database_ = testing::writeUsDatabase(dir_);
};

TEST_F(SummaryRun, CountsTheLinesOfEachReason) {
  const std::string inDay = "01/Nov/2026:08:00:00 +0000";
  std::string log = combinedLine("192.0.2.1", inDay, "100") +
                    combinedLine("192.0.2.2", "01/Nov/2026:10:30:00 +0100", "50") +  // 09:30 UTC
                    "not a log line\n" +
                    combinedLine("192.0.2.1", "yesterday", "5") +
                    combinedLine("", inDay, "5");
  for (int i = 0; i < 3; ++i) log += combinedLine("192.0.2.3", inDay, "-");
  for (int i = 0; i < 4; ++i) log += combinedLine("192.0.2.4", "01/Nov/2015:08:00:00 +0000", "5");
  for (int i = 0; i < 5; ++i) log += combinedLine("192.0.2.5", "02/Nov/2026:00:00:00 +0000", "5");
  const std::vector<std::string> arguments = {
      database_, "--log-file=" + dir_.write("mixed.log", log), "--nice=19",
      "--date-from=2026-11-01T00:00:00", "--date-to=2026-11-02T00:00:00",
      "--date-form=2026-11-01T00:00:00", "--nice=5"};

  std::vector<std::string> withSummary = arguments;
  withSummary.push_back("--summary");
  const ProgramRun run = runProgram(withSummary);
  EXPECT_EQ(run.err,
            "geotally: read 17 lines from 1 file; counted 2\n"
            "geotally: left out 1 line: not in the combined layout\n"
            "geotally: left out 1 line: timestamp cannot be read\n"
            "geotally: left out 1 line: no client address\n"
            "geotally: left out 3 lines: no readable byte count (such as \"-\")\n"
            "geotally: left out 4 lines: logged before the start\n"
            "geotally: left out 5 lines: logged at or after the end\n"
            "geotally: window: from 2026-11-01T00:00:00 until 2026-11-02T00:00:00 UTC\n"
            "geotally: counted requests logged from 2026-11-01T08:00:00 to 2026-11-01T09:30:00 UTC\n"
            "geotally: ignored \"--date-form=2026-11-01T00:00:00\": no such option\n"
            "geotally: ignored \"--nice=5\": only the first --nice= counts\n");
  EXPECT_EQ(run.status, 0);

  // Without --summary, and standard error not a terminal: not a byte more.
  const ProgramRun quiet = runProgram(arguments);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, run.out);
  EXPECT_EQ(run.out, "{\n  \"US\": {\n    \"Traffic\": 150,\n    \"Visits\": 2,\n"
                     "    \"UniqueVisits\": 2\n  }\n}\n");
}

struct NothingCountedCase {
  std::string name;
  std::string log;
  std::vector<std::string> options;
  std::string hint;
};

TEST_F(SummaryRun, SaysWhyNothingWasCounted) {
  const std::vector<NothingCountedCase> cases = {
      {"common.log",
       "192.0.2.1 - - [01/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 100\n",
       {"--date-from=2026-11-01T00:00:00"},
       "the lines look like common: try --log-format=common"},
      {"vhost.log",
       "www.example.com:443 192.0.2.1 - - [01/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 "
       "100 \"-\" \"curl/8.0\"\n",
       {"--date-from=2026-11-01T00:00:00"},
       "the lines look like vhost_combined: try --log-format=vhost_combined"},
      {"caddy.log",
       "{\"level\":\"info\",\"ts\":1793520000.5,\"request\":{\"remote_ip\":\"192.0.2.1\"},"
       "\"size\":100}\n",
       {"--date-from=2026-11-01T00:00:00"},
       "the lines look like caddy: try --log-format=caddy"},
      // A template of the user's own that the lines do not fit.
      {"as-common.log", "192.0.2.1 - - [01/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 100\n",
       {"--date-from=2026-11-01T00:00:00", "--log-format=$remote_addr [$time_local] $bytes_sent"},
       "the lines look like common: try --log-format=common"},
      {"json.log", "{\"remote_addr\": \"192.0.2.1\", \"bytes\": 100}\n", {},
       "the logs have another layout, most likely; compare `head -1 PATH` with ADDRESS - USER "
       "[10/Oct/2026:13:55:36 +0200] \"REQUEST\" STATUS BYTES \"REFERER\" \"USER-AGENT\""},
      // Without --date-from only the last 24 hours count.
      {"2015.log", combinedLine("192.0.2.1", "01/Nov/2015:08:00:00 +0000", "100"), {},
       "the logs are older than the start; pass an earlier --date-from= (without it, only the "
       "last 24 hours count)"},
  };
  for (const NothingCountedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write(c.name, c.log);
    std::vector<std::string> arguments = {database_, "--log-file=" + path, "--summary"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProgramRun run = runProgram(arguments);
    EXPECT_EQ(run.out, "{}\n");
    EXPECT_EQ(run.status, 0);
    std::string hint = "geotally: no line was counted: " + c.hint + "\n";
    if (const std::size_t at = hint.find("PATH"); at != std::string::npos) hint.replace(at, 4, path);
    EXPECT_TRUE(run.err.starts_with("geotally: read 1 line from 1 file; counted 0\n")) << run.err;
    EXPECT_TRUE(run.err.ends_with(hint)) << run.err;
  }
}

TEST_F(SummaryRun, AFailedRunPrintsOnlyItsMessage) {
  const ProgramRun run =
      runProgram({database_, "--log-file=" + dir_.path("missing.log"), "--summary"});
  EXPECT_TRUE(run.out.starts_with("error opening log files: ")) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace geotally
