// Saved tallies end to end: reports made from tallies of parts of the logs,
// merged in any shape, against the report of one run over all of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "tally/tally_reader.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::logLine;
using testing::ProgramRun;
using testing::runProgram;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class Tallies : public ::testing::Test {
 protected:
  Tallies() {
    Result<makegeodb::Database> database = makegeodb::countryDatabaseFromCsv(
        "192.0.2.0,192.0.2.127,US\n"
        "192.0.2.128,192.0.2.255,DE\n"
        "2001:db8::,2001:db8::ffff,NL\n"
        "2001:db8:1::,2001:db8:1:ffff:ffff:ffff:ffff:ffff,FR\n");
    EXPECT_TRUE(database.has_value());
    database_ = dir_.write("countries.bin", *makegeodb::encodeDatabase(*database));
  }

  // Runs geotally over logs and tallies with further options; the run must
  // succeed. The window is for the logs: a run of tallies alone takes none.
  std::string report(const std::vector<std::string>& logs, const std::vector<std::string>& added,
                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {database_};
    if (!logs.empty()) arguments.push_back("--date-from=2026-11-01T00:00:00");
    for (const std::string& log : logs) arguments.push_back("--log-file=" + log);
    for (const std::string& tally : added) arguments.push_back("--add-tally=" + tally);
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ProgramRun run = runProgram(arguments);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  // Saves the tally of logs and tallies to name; gives its path.
  std::string save(const std::string& name, const std::vector<std::string>& logs,
                   const std::vector<std::string>& added = {}) {
    const std::string path = dir_.path(name);
    // A run that saves prints the report it would print without saving.
    EXPECT_EQ(report(logs, added, {"--save-tally=" + path}), report(logs, added));
    return path;
  }

  testing::TempDir dir_;
  std::string database_;
};

TEST_F(Tallies, AnySplitAndAnyMergeGiveTheOneRunReport) {
  const std::string huge = "9223372036854775807";  // INT64_MAX
  const std::vector<std::string> logs = {
      dir_.write("a.log", logLine("192.0.2.1", "100") + logLine("192.0.2.200", "7") +
                              logLine("2001:db8::1", "3") + logLine("-", "1") +
                              logLine("192.0.2.7", huge) + logLine("2001:db8:1:2:3:4:5:6", "9")),
      // The same address written another way is another address; a text
      // that is not an address counts under "Invalid IP address.", one the
      // database does not cover under its own text.
      dir_.write("b.log", logLine("::ffff:192.0.2.1", "5") + logLine("192.0.2.01", "5") +
                              logLine("192.0.2.1", "1") + logLine("198.51.100.1", "4") +
                              logLine("192.0.2.7", "1") + logLine("2001:db8:1::2", "-5") +
                              logLine("a-very-long-address-text.example", "2")),
      dir_.write("c.log",
                 logLine("192.0.2.200", "-7") + logLine("-", "1") + logLine("2001:db8::1", "3") +
                     logLine("2001:db8:1:2:3:4:5:6", "1") + logLine("::", "1") +
                     logLine("a-very-long-address-text.example", "2") + "not a log line\n"),
  };
  const std::string whole = report(logs, {});
  // US's bytes pass INT64_MAX, so its Traffic shows 0; FR's bytes wrap.
  ASSERT_NE(whole.find("\"Invalid IP address.\""), std::string::npos) << whole;
  ASSERT_NE(whole.find("\"Traffic\": 0,"), std::string::npos) << whole;

  const std::string a = save("a.tally", {logs[0]});
  const std::string b = save("b.tally", {logs[1]});
  const std::string c = save("c.tally", {logs[2]});
  EXPECT_EQ(report({}, {a, b, c}), whole);
  EXPECT_EQ(report({}, {c, a, b}), whole);
  const std::string ab = save("ab.tally", {}, {a, b});
  EXPECT_EQ(report({}, {ab, c}), whole);
  EXPECT_EQ(report({logs[2]}, {ab}), whole);
  const std::string bc = save("bc.tally", {logs[1]}, {c});
  EXPECT_EQ(report({}, {a, bc}), whole);
  // Merged in any shape, the tallies are the same bytes.
  const std::string all = save("all.tally", logs);
  const std::string tree = save("tree.tally", {}, {ab, c});
  const std::string flat = save("flat.tally", {}, {a, b, c});
  EXPECT_EQ(readFile(all), readFile(tree));
  EXPECT_EQ(readFile(tree), readFile(flat));
  // A tally added twice counts its requests twice, but not its addresses,
  // as copies of its logs would.
  std::vector<std::string> twice = logs;
  for (const std::string& log : logs) {
    twice.push_back(log + ".copy");
    std::filesystem::copy_file(log, twice.back());
  }
  EXPECT_EQ(report({}, {all, all}), report(twice, {}));
}

TEST_F(Tallies, ConsecutiveWindowsGiveTheReportOfTheirUnion) {
  const std::string log =
      dir_.write("a.log", logLine("192.0.2.1", "1", "11/Nov/2026:23:59:59.999 +0000") +
                              logLine("192.0.2.1", "2", "12/Nov/2026:00:00:00 +0000") +
                              logLine("192.0.2.200", "3", "12/Nov/2026:01:00:00 +0100") +
                              logLine("2001:db8::1", "4", "12/Nov/2026:11:59:59 +0000") +
                              logLine("192.0.2.1", "5", "12/Nov/2026:12:00:00 +0000") +
                              logLine("-", "6", "31/Oct/2026:23:00:00 +0000") + "not a log line\n");
  const std::vector<std::string> bounds = {"2026-11-01T00:00:00", "2026-11-12T00:00:00",
                                           "2026-11-12T12:00:00"};
  std::vector<std::string> windows;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const std::string path = dir_.path("window" + std::to_string(i) + ".tally");
    std::vector<std::string> arguments = {database_, "--log-file=" + log, "--save-tally=" + path,
                                          "--date-from=" + bounds[i]};
    if (i + 1 < bounds.size()) arguments.push_back("--date-to=" + bounds[i + 1]);
    const ProgramRun run = runProgram(arguments);
    ASSERT_EQ(run.status, 0) << run.out;
    windows.push_back(path);
  }
  const std::string merged = dir_.path("merged.tally");
  EXPECT_EQ(report({}, windows, {"--save-tally=" + merged}), report({log}, {}));

  // The merged tally's run: the union of the windows, what the three runs
  // read and counted, the first and the last request counted.
  Result<std::unique_ptr<TallyReader>> reader = TallyReader::open(merged);
  ASSERT_TRUE(reader) << reader.error().message();
  const TallyRun& run = (*reader)->run();
  EXPECT_EQ(run.start, (Instant{1793491200, 0}));  // 2026-11-01T00:00:00Z
  EXPECT_FALSE(run.end);
  EXPECT_EQ(run.linesRead, 3u * 7u);
  EXPECT_EQ(run.counted, 5u);
  EXPECT_EQ(run.firstCounted, (Instant{1793491200 + 10 * 86400 + 86399, 999'000'000}));
  EXPECT_EQ(run.lastCounted, (Instant{1793491200 + 11 * 86400 + 12 * 3600, 0}));
  EXPECT_EQ(run.version, GEOTALLY_VERSION);
}

// The summary of a merge tells what the runs behind the tallies read, from
// their headers, beside what the run's own logs read in its window.
TEST_F(Tallies, SummaryOfAMergeGivesTheTalliesRuns) {
  const std::string log = dir_.write(
      "a.log", logLine("192.0.2.1", "1", "11/Nov/2026:08:00:00 +0000") +
                   logLine("192.0.2.200", "2", "12/Nov/2026:09:00:00 +0000") +
                   logLine("2001:db8::1", "4", "13/Nov/2026:10:00:00 +0000") + "not a log line\n");
  const std::vector<std::string> days = {"2026-11-11T00:00:00", "2026-11-12T00:00:00",
                                         "2026-11-13T00:00:00"};
  std::vector<std::string> added;
  for (std::size_t i = 0; i + 1 < days.size(); ++i) {
    const std::string path = dir_.path("day" + std::to_string(i) + ".tally");
    const ProgramRun run = runProgram({database_, "--log-file=" + log, "--save-tally=" + path,
                                       "--date-from=" + days[i], "--date-to=" + days[i + 1]});
    ASSERT_EQ(run.status, 0) << run.out;
    added.push_back("--add-tally=" + path);
  }
  const std::string tallyLines =
      "geotally: added 2 tallies of 8 lines read; counted 2\n"
      "geotally: tallies' window: from 2026-11-11T00:00:00 until 2026-11-13T00:00:00 UTC\n"
      "geotally: tallies' counted requests logged from 2026-11-11T08:00:00 to "
      "2026-11-12T09:00:00 UTC\n";

  std::vector<std::string> merge = {database_, added[0], added[1], "--summary"};
  const ProgramRun merged = runProgram(merge);
  EXPECT_EQ(merged.status, 0) << merged.out;
  EXPECT_EQ(merged.err, tallyLines);

  merge.insert(merge.end(), {"--log-file=" + log, "--date-from=" + days[2]});
  const ProgramRun both = runProgram(merge);
  EXPECT_EQ(both.status, 0) << both.out;
  EXPECT_EQ(both.err,
            "geotally: read 4 lines from 1 file; counted 1\n"
            "geotally: left out 1 line: not in the combined layout\n"
            "geotally: left out 2 lines: logged before the start\n"
            "geotally: window: from 2026-11-13T00:00:00 UTC, for the logs; tallies are added "
            "whole\n"
            "geotally: counted requests logged from 2026-11-13T10:00:00 to 2026-11-13T10:00:00 "
            "UTC\n" +
                tallyLines);
  EXPECT_EQ(both.out, report({log}, {}));
}

TEST_F(Tallies, AWindowForTalliesAloneIsRefused) {
  const std::string tally = save("a.tally", {dir_.write("a.log", logLine("192.0.2.1", "1"))});
  for (const std::string option :
       {"--date-from=2026-11-01T00:00:00", "--date-to=2026-12-01T00:00:00"}) {
    SCOPED_TRACE(option);
    const ProgramRun run = runProgram({database_, "--add-tally=" + tally, option});
    EXPECT_EQ(run.out,
              "error: a tally cannot be cut to a window: --date-from= and --date-to= apply to "
              "--log-file= logs, and this run has none\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(Tallies, NothingCountedStillMakesATally) {
  const std::string empty = save("empty.tally", {dir_.write("empty.log", "")});
  EXPECT_EQ(report({}, {empty}), "{}\n");
  EXPECT_EQ(report({}, {empty, empty}, {"--save-tally=" + dir_.path("e2.tally")}), "{}\n");
}

TEST_F(Tallies, BadTalliesAndUnwritableOnesStopTheRun) {
  const std::string log =
      dir_.write("a.log", logLine("192.0.2.1", "100") + logLine("2001:db8::1", "3"));
  const std::string good = save("good.tally", {log});
  const std::string bytes = readFile(good);
  std::string flipped = bytes;
  flipped[flipped.size() - 30] ^= 0x04;
  const std::string directory = dir_.path("dir");
  std::filesystem::create_directory(directory);
  const std::string kept = dir_.write("kept.tally", bytes);

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"missing",
       {"--add-tally=" + dir_.path("none")},
       "error reading tally: open " + dir_.path("none") + ": no such file or directory"},
      {"directory",
       {"--add-tally=" + directory},
       "error reading tally: read " + directory + ": is a directory"},
      {"empty",
       {"--add-tally=" + dir_.write("empty", "")},
       "error reading tally: read " + dir_.path("empty") + ": empty file, not a tally"},
      {"truncated",
       {"--add-tally=" + dir_.write("cut", bytes.substr(0, bytes.size() - 1))},
       "error reading tally: read " + dir_.path("cut") + ": end: unexpected EOF"},
      {"flipped bit",
       {"--add-tally=" + good, "--add-tally=" + dir_.write("flip", flipped)},
       "error reading tally: read " + dir_.path("flip") + ": block 2: checksum mismatch"},
      {"a log is read as a tally",
       {"--add-tally=" + log},
       "error reading tally: read " + log + ": not a tally (no GEOTALLY at its start)"},
      {"a bad tally leaves the saved one alone",
       {"--log-file=" + log, "--add-tally=" + dir_.path("empty"), "--save-tally=" + kept},
       "error reading tally: read " + dir_.path("empty") + ": empty file, not a tally"},
      {"unwritable",
       {"--log-file=" + log, "--save-tally=" + dir_.path("no/such.tally")},
       "error writing tally: open " + dir_.path("no/such.tally") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {database_};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProgramRun run = runProgram(arguments);
    EXPECT_EQ(run.out, c.out + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(readFile(kept), bytes);
  // Nothing is left beside the tallies that could not be written.
  for (const auto& file : std::filesystem::directory_iterator(dir_.path(""))) {
    EXPECT_EQ(file.path().string().find(".tmp-"), std::string::npos) << file.path();
  }
}

// --save-tally= replaces a tally and nothing else: whatever else its path
// names is refused before anything is read (the missing log would be told
// first otherwise), and left as it was.
TEST_F(Tallies, SavingRefusesAnythingButATally) {
  const std::string log = dir_.write("a.log", logLine("192.0.2.1", "100"));
  const std::string tally = save("good.tally", {log});
  const std::string logLink = dir_.path("link.log");
  std::filesystem::create_symlink(log, logLink);
  const std::string directory = dir_.path("dir");
  std::filesystem::create_directory(directory);
  const std::string notes = dir_.write("notes.txt", "some notes\n");
  const std::string empty = dir_.write("empty", "");
  const std::string missing = dir_.path("missing.log");

  struct Case {
    std::string save;
    std::vector<std::string> more;
    std::string out;
  };
  const std::string refused = "error writing tally: ";
  const std::vector<Case> cases = {
      {"", {}, refused + "--save-tally= names no file"},
      {directory, {}, refused + directory + " is a directory"},
      {log, {}, refused + log + " is the same file as --log-file=" + log},
      {logLink, {}, refused + logLink + " is the same file as --log-file=" + log},
      {tally, {"--add-tally=" + tally}, refused + tally + " is the same file as --add-tally=" + tally},
      {database_, {}, refused + database_ + " is the same file as the database " + database_},
      {notes, {}, refused + notes + " is not a tally (no GEOTALLY at its start), so it is not replaced"},
      {empty, {}, refused + empty + " is an empty file, not a tally, so it is not replaced"},
      {"/dev/null", {}, refused + "/dev/null is not a regular file"},
  };
  const std::vector<std::string> files = {log, tally, notes, empty, database_};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(readFile(file));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save);
    std::vector<std::string> arguments = {database_, "--log-file=" + log, "--log-file=" + missing,
                                          "--save-tally=" + c.save};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    const ProgramRun run = runProgram(arguments);
    EXPECT_EQ(run.out, c.out + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(readFile(files[i]), before[i]) << files[i];
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  // A tally, even one cut short, is replaced.
  const std::string cut = dir_.write("cut.tally", before[1].substr(0, 5));
  EXPECT_EQ(report({log}, {}, {"--save-tally=" + cut}), report({log}, {}));
  EXPECT_EQ(readFile(cut), before[1]);
}

}  // namespace
}  // namespace geotally
