// Runs the built program with --summary over fixture logs: what standard
// error says of each kind of line, and that standard output and the exit
// status do not change for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/fixture_logs.h"
#include "testing/gzip_fixtures.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::combinedLine;
using testing::ProgramRun;
using testing::runProgram;

// Gives each test a fresh temporary directory with a small database already written into it, so a
// test has to supply just its logs and options.
class SummaryRun : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it: members are set up in order of
  // declaration, and the database is written into that directory.
  std::string database_ = testing::writeUsDatabase(dir_);
};

TEST_F(SummaryRun, CountsTheLinesOfEachReason) {
  const std::string inDay = "01/Nov/2026:08:00:00 +0000";
  std::string log = combinedLine("192.0.2.1", inDay, "100") +
                    combinedLine("192.0.2.2", "01/Nov/2026:10:30:00 +0100", "50") +  // 09:30 UTC
                    "not a log line\n" + combinedLine("192.0.2.1", "yesterday", "5") +
                    combinedLine("", inDay, "5");
  for (int i = 0; i < 3; ++i) log += combinedLine("192.0.2.3", inDay, "-");
  for (int i = 0; i < 4; ++i) log += combinedLine("192.0.2.4", "01/Nov/2015:08:00:00 +0000", "5");
  for (int i = 0; i < 5; ++i) log += combinedLine("192.0.2.5", "02/Nov/2026:00:00:00 +0000", "5");
  const std::vector<std::string> arguments = {database_,
                                              "--log-file=" + dir_.write("mixed.log", log),
                                              "--nice=19",
                                              "--date-from=2026-11-01T00:00:00",
                                              "--date-to=2026-11-02T00:00:00",
                                              "--date-form=2026-11-01T00:00:00",
                                              "--nice=5"};

  std::vector<std::string> withSummary = arguments;
  withSummary.push_back("--summary");
  const ProgramRun run = runProgram(withSummary);
  EXPECT_EQ(
      run.err,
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

  // Without --summary, and standard error not a terminal: only the warning
  // that arguments were ignored, for cron to mail.
  const ProgramRun quiet = runProgram(arguments);
  EXPECT_EQ(quiet.err,
            "geotally: ignored \"--date-form=2026-11-01T00:00:00\": no such option (and 1 more "
            "argument)\n");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, run.out);
  EXPECT_EQ(run.out,
            "{\n  \"US\": {\n    \"Traffic\": 150,\n    \"Visits\": 2,\n"
            "    \"UniqueVisits\": 2\n  }\n}\n");
}

struct WarningCase {
  std::string name;
  std::string log;
  std::vector<std::string> options;
  // The lines said with and without --summary, PATH standing for the log's.
  std::vector<std::string> warnings;
};

// The hint for logs of another layout, whose first line `look` shows.
std::string otherLayout(const std::string& look) {
  return "geotally: no line was counted: the logs have another layout, most likely; compare `" +
         look +
         "` with ADDRESS - USER [10/Oct/2026:13:55:36 +0200] \"REQUEST\" STATUS BYTES "
         "\"REFERER\" \"USER-AGENT\"";
}
// The hint for lines that fit one of the named layouts.
std::string lookLike(const std::string& layout) {
  return "geotally: no line was counted: the lines look like " + layout +
         ": try --log-format=" + layout;
}
const std::string kOlderThanTheStart =
    "geotally: no line was counted: the logs are older than the start; pass an earlier "
    "--date-from= (without it, only the last 24 hours count)";

std::string withPath(std::string text, const std::string& path) {
  for (std::size_t at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at)) {
    text.replace(at, 4, path);
  }
  return text;
}

// Runs a cron job would mail about: each warning is one line on standard
// error, with or without --summary, and the report and the exit status
// stay those of a run that went well.
TEST_F(SummaryRun, WarnsOfNothingCountedAndOfIgnoredArguments) {
  const std::string line2026 = combinedLine("192.0.2.1", "01/Nov/2026:08:00:00 +0000", "100");
  const std::string line2015 = combinedLine("192.0.2.1", "01/Nov/2015:08:00:00 +0000", "100");
  const std::string common =
      "192.0.2.1 - - [01/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 100\n";
  const std::string json = "{\"remote_addr\": \"192.0.2.1\", \"bytes\": 100}\n";
  const std::string from2026 = "--date-from=2026-11-01T00:00:00";
  const std::vector<WarningCase> cases = {
      // Lines of a layout geotally knows are told by its name.
      {"common.log", common, {from2026}, {lookLike("common")}},
      {"vhost.log",
       "www.example.com:443 192.0.2.1 - - [01/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 "
       "100 \"-\" \"curl/8.0\"\n",
       {from2026},
       {lookLike("vhost_combined")}},
      {"caddy.log",
       "{\"level\":\"info\",\"ts\":1793520000.5,\"request\":{\"remote_ip\":\"192.0.2.1\"},"
       "\"size\":100}\n",
       {from2026},
       {lookLike("caddy")}},
      // A template of the user's own that the lines do not fit.
      {"as-common.log",
       common,
       {from2026, "--log-format=$remote_addr [$time_local] $bytes_sent"},
       {lookLike("common")}},
      {"json.log", json, {from2026}, {otherLayout("head -1 PATH")}},
      // A compressed log's first line is seen through its decompressor.
      {"json.log.gz", testing::gzipMember(json), {from2026}, {otherLayout("zcat PATH | head -1")}},
      // Without --date-from only the last 24 hours count.
      {"2015.log", line2015, {}, {kOlderThanTheStart}},
      {"mistyped.log",
       line2015,
       {"--date-form=2015-11-01T00:00:00"},
       {"geotally: ignored \"--date-form=2015-11-01T00:00:00\": no such option",
        kOlderThanTheStart}},
      {"blank.log",
       line2026,
       {from2026, "--log-file", "PATH"},
       {"geotally: ignored \"--log-file\": its value follows '=', as in --log-file=VALUE (and 1 "
        "more argument)"}},
      // The field is read only behind trusted proxies, which this run has none of.
      {"header.log",
       line2026,
       {from2026, "--real-ip-header=http_x_real_ip"},
       {"geotally: ignored \"--real-ip-header=http_x_real_ip\": it applies only with "
        "--real-ip-from="}},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write(c.name, c.log);
    std::vector<std::string> arguments = {database_, "--log-file=" + path};
    for (const std::string& option : c.options) arguments.push_back(withPath(option, path));
    std::string warned;
    for (const std::string& warning : c.warnings) warned += withPath(warning, path) + "\n";

    const ProgramRun quiet = runProgram(arguments);
    EXPECT_EQ(quiet.err, warned);
    EXPECT_EQ(quiet.status, 0);
    arguments.push_back("--summary");
    const ProgramRun run = runProgram(arguments);
    EXPECT_EQ(run.out, quiet.out);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.starts_with("geotally: read 1 line from 1 file; counted ")) << run.err;
    // The summary says the same, naming every ignored argument.
    for (const std::string& warning : c.warnings) {
      const std::string said = withPath(warning.substr(0, warning.find(" (and ")), path) + "\n";
      EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    }
  }
}

// The path is named but no file is written there. The message goes to standard output, and
// --summary must add nothing on standard error.
TEST_F(SummaryRun, AFailedRunPrintsOnlyItsMessage) {
  const ProgramRun run =
      runProgram({database_, "--log-file=" + dir_.path("missing.log"), "--summary"});
  EXPECT_TRUE(run.out.starts_with("error opening log files: ")) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace geotally
