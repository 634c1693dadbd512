// Runs the built geotally-html and checks what a calling script sees:
// messages on standard error, the exit status, and the page only on success.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace {

using geotally::testing::ProgramLaunch;
using geotally::testing::ProgramRun;
using geotally::testing::runProgram;
using geotally::testing::TempDir;

const std::string kReport =
    "{\n  \"US\": {\n    \"Traffic\": 1234,\n    \"Visits\": 10,\n    \"UniqueVisits\": 3\n  "
    "}\n}\n";
const std::string kUsage =
    "Usage: geotally-html [--title TEXT] [--output FILE] [--month YYYY-MM --days DIR] "
    "[REPORT.json]\n";

// By default the program reads an empty standard input, so a run without a report ends at once
// instead of waiting. Tests that look at run.out leave output at its default; the full disk test
// sets it.
ProgramRun runHtml(std::vector<std::string> arguments, std::string input = "/dev/null",
                   std::string output = "") {
  ProgramLaunch launch;
  launch.binary = GEOTALLY_HTML_BINARY;
  launch.arguments = std::move(arguments);
  launch.inputPath = std::move(input);
  launch.outputPath = std::move(output);
  return runProgram(launch);
}

TEST(GeotallyHtml, WritesThePageFromAFileOrStandardInput) {
  const TempDir dir;
  const std::string report = dir.write("report.json", kReport);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{report},
                                                    {"--title", "Q3 <all>", report},
                                                    {"--title=Q3 <all>", "-"},
                                                    {}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ProgramRun run = runHtml(arguments, report);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("<!DOCTYPE html>\n")) << run.out.substr(0, 100);
    EXPECT_TRUE(run.out.ends_with("</html>\n"));
    EXPECT_NE(run.out.find("<code>US</code>"), std::string::npos);
    const bool titled = arguments.size() == 2 || arguments.size() == 3;
    EXPECT_EQ(run.out.find("<h1>Q3 &lt;all&gt;</h1>") != std::string::npos, titled);
  }
}

// Each content is run twice, once by path and once through standard input, since only the name of
// the source in the message may differ.
TEST(GeotallyHtml, BadInputGivesAMessageOnStandardErrorAndStatusOne) {
  const TempDir dir;
  struct Case {
    std::string content;  // of REPORT.json
    std::string message;  // after "geotally-html: REPORT.json: "
  };
  const std::vector<Case> cases = {
      {"", "not JSON: the input is empty"},
      // Not one of geotally's messages: another start, or more than one line.
      {"warning: disk almost full\n", "not JSON: unexpected character 'w' at line 1, column 1"},
      {"error opening log files: x\nerror opening log files: y\n",
       "not JSON: unexpected character 'e' at line 1, column 1"},
      {"[1, 2]", "not a geotally report: the input is an array, not an object"},
      {R"({"US": {"Traffic": 1, "Visits": 2}})",
       "not a geotally report: key \"US\" has no member \"UniqueVisits\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = dir.write("report.json", c.content);
    const ProgramRun run = runHtml({path});
    EXPECT_EQ(run.status, 1);
    // Nothing may reach standard output, or a script that redirects it would keep a partial page.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "geotally-html: " + path + ": " + c.message + "\n");
    const ProgramRun piped = runHtml({}, path);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "geotally-html: standard input: " + c.message + "\n");
  }
}

// A failed geotally run piped in hands over its message in place of a
// report; that message is what to show.
TEST(GeotallyHtml, AMessageFromGeotallyIsShownAsIs) {
  const TempDir dir;
  const std::vector<std::string> messages = {
      "cannot create log parser: error opening IP2Location database: open x.bin: no such file or "
      "directory",
      "error: at least one --log-file option must be specified",
      "error parsing date: invalid date \"yesterday\"",
      "Usage: geotally <ip2locationdb> --log-file=<logfile> [--log-file=<logfile>...] "
      "[--date-from=2006-01-02T15:04:05] [--nice=<value>]",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    for (const char* lineEnd : {"\n", "\r\n", ""}) {
      const std::string path = dir.write("report.json", message + lineEnd);
      const ProgramRun piped = runHtml({}, path);
      EXPECT_EQ(piped.status, 1);
      EXPECT_EQ(piped.out, "");
      EXPECT_EQ(piped.err,
                "geotally-html: standard input holds a message, not a report: " + message + "\n");
      const ProgramRun named = runHtml({path});
      EXPECT_EQ(named.status, 1);
      EXPECT_EQ(named.err,
                "geotally-html: " + path + " holds a message, not a report: " + message + "\n");
    }
  }
}

TEST(GeotallyHtml, UnreadableFilesAndFailedWrites) {
  const TempDir dir;
  const std::string missing = dir.path("missing.json");
  ProgramRun run = runHtml({missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "geotally-html: open " + missing + ": no such file or directory\n");

  // The path of the directory itself can be opened but not read, so the message has to say "read"
  // where the missing file gave "open".
  run = runHtml({dir.path("")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "geotally-html: read " + dir.path("") + ": is a directory\n");

  // A full disk: the page cannot be written, and that is an error.
  run = runHtml({dir.write("report.json", kReport)}, "/dev/null", "/dev/full");
  // /dev/full can be opened but refuses the data. The report is good here, so status 1 can only
  // come from the failed write.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "geotally-html: write standard output: no space left on device\n");
}

TEST(GeotallyHtml, ArgumentsThatMakeNoSense) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--colour"}, "geotally-html: unknown option \"--colour\"\n" + kUsage},
      {{"--title"}, "geotally-html: --title needs a text\n" + kUsage},
      {{"-o"}, "geotally-html: -o needs a file name\n" + kUsage},
      {{"--output="}, "geotally-html: --output needs a file name\n" + kUsage},
      {{"--month=2026-11"},
       "geotally-html: --month and --days go together: the month's report, and "
       "where its days' are\n" +
           kUsage},
      {{"--days", "reports"},
       "geotally-html: --month and --days go together: the month's report, and "
       "where its days' are\n" +
           kUsage},
      {{"--month=2026-13", "--days=r"},
       "geotally-html: --month: \"2026-13\" is not a month, YYYY-MM\n" + kUsage},
      {{"--month", "November", "--days=r"},
       "geotally-html: --month: \"November\" is not a month, YYYY-MM\n" + kUsage},
      {{"a.json", "b.json"},
       "geotally-html: more than one report named: \"a.json\" and \"b.json\"\n" + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ProgramRun run = runHtml(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  const ProgramRun help = runHtml({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kUsage);
  const ProgramRun version = runHtml({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "geotally-html " GEOTALLY_VERSION "\n");
  // After "--", a name that starts with "-" is a file.
  const ProgramRun dashed = runHtml({"--", "-x.json"});
  EXPECT_EQ(dashed.status, 1);
  EXPECT_EQ(dashed.err, "geotally-html: open -x.json: no such file or directory\n");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// The page named by --output replaces the old one only once it is whole:
// a failure anywhere before leaves the old page, and no stray file beside.
TEST(GeotallyHtml, OutputFileIsReplacedOnlyByAWholePage) {
  const TempDir dir;
  const std::string report = dir.write("report.json", kReport);
  const std::string pages = dir.path("pages");
  std::filesystem::create_directory(pages);
  const std::string page = pages + "/traffic.html";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--output=" + page, report},
        {"-o", page, report},
        {report, "--output", page}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::filesystem::remove(page);
    const ProgramRun run = runHtml(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(readFile(page).starts_with("<!DOCTYPE html>\n"));
    EXPECT_NE(readFile(page).find("<code>US</code>"), std::string::npos);
  }
  const std::string good = readFile(page);

  // geotally fails upstream, in a pipeline as the manual shows it.
  const std::string pipeline = "set -o pipefail; \"$0\" " + dir.path("missing.bin") +
                               " --log-file=" + report + " | \"$1\" --output=" + page;
  ProgramLaunch failing;
  failing.binary = "/bin/bash";
  failing.arguments = {"-c", pipeline, GEOTALLY_BINARY, GEOTALLY_HTML_BINARY};
  const ProgramRun failed = runProgram(failing);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(
      failed.err.starts_with("geotally-html: standard input holds a message, not a report: "
                             "cannot create log parser: "))
      << failed.err;
  EXPECT_EQ(readFile(page), good);
  EXPECT_EQ(filesIn(pages), std::vector<std::string>{"traffic.html"});

  // A page that cannot be put in place: the directory is not there.
  const std::string nowhere = dir.path("no-such-dir/traffic.html");
  const ProgramRun unwritable = runHtml({"--output=" + nowhere, report});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_TRUE(
      unwritable.err.starts_with("geotally-html: write " + nowhere + ": open " + nowhere + ": "))
      << unwritable.err;
  EXPECT_TRUE(unwritable.err.ends_with(": no such file or directory\n")) << unwritable.err;

  // The target is a directory: the rename fails and the file beside goes.
  const ProgramRun ontoDirectory = runHtml({"--output=" + pages, report});
  EXPECT_EQ(ontoDirectory.status, 1);
  EXPECT_NE(ontoDirectory.err.find(" to " + pages + ": is a directory\n"), std::string::npos)
      << ontoDirectory.err;
  EXPECT_EQ(filesIn(dir.path("")), (std::vector<std::string>{"pages", "report.json"}));
}

// The days of a month's page are read whole before anything is written: a
// day's file that is not a report, or a directory without the month's days,
// stops the run with the file's name.
TEST(GeotallyHtml, AMonthsDaysThatCannotBeReadStopTheRun) {
  const TempDir dir;
  const std::string month = dir.write("month.json", kReport);
  std::filesystem::create_directory(dir.path("days"));
  const auto runMonth = [&](const std::string& days) {
    return runHtml(
        {"--month=2026-11", "--days=" + days, "--output=" + dir.path("page.html"), month});
  };
  ProgramRun run = runMonth(dir.path("days"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "geotally-html: " + dir.path("days") +
                         ": no daily report of 2026-11 (2026-11-DD.json)\n");
  run = runMonth(dir.path("nowhere"));
  EXPECT_EQ(run.err,
            "geotally-html: open " + dir.path("nowhere") + ": no such file or directory\n");
  run = runMonth(month);
  EXPECT_EQ(run.err, "geotally-html: " + month + ": not a directory of daily reports\n");

  dir.write("days/2026-11-01.json", kReport);
  dir.write("days/2026-11-02.json.part", "{");  // left by a run that failed: not a day's report
  EXPECT_EQ(runMonth(dir.path("days")).status, 0);
  const std::string broken = dir.write("days/2026-11-30.json", "error opening log files: x\n");
  run = runMonth(dir.path("days"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "geotally-html: " + broken +
                         " holds a message, not a report: error opening log files: x\n");
  dir.write("days/2026-11-30.json", "{\"US\": {}}");
  EXPECT_EQ(runMonth(dir.path("days")).err,
            "geotally-html: " + broken +
                ": not a geotally report: key \"US\" has no member \"Traffic\"\n");
}

}  // namespace
