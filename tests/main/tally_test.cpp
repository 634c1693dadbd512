// Saved tallies end to end: reports made from tallies of parts of the logs,
// merged in any shape, against the report of one run over all of them.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "tally/tally_format.h"
#include "tally/tally_reader.h"
#include "testing/child_program.h"
#include "testing/program_run.h"
#include "testing/tally_damage.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::ChildRun;
using testing::logLine;
using testing::ProgramRun;
using testing::runPrepared;
using testing::runProgram;
using testing::useCpus;

// Reads in binary mode, so that saved tallies can be compared byte for byte. An empty file and one
// that cannot be opened both give an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class Tallies : public ::testing::Test {
 protected:
  // Two countries in each address family, so that merging has to keep several countries and both
  // kinds of address apart.
  Tallies() {
    Result<makegeodb::Database> database = makegeodb::countryDatabaseFromCsv(
        "192.0.2.0,192.0.2.127,US\n"
        "192.0.2.128,192.0.2.255,DE\n"
        "2001:db8::,2001:db8::ffff,NL\n"
        "2001:db8:1::,2001:db8:1:ffff:ffff:ffff:ffff:ffff,FR\n");
    // An EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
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
    // The program runs twice over the same input, once with --save-tally and once without. The
    // path comes back even if the two reports differ, since the expectation does not stop the
    // test.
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
  // Merged in any shape, the tallies are the same bytes; one run over all
  // the logs holds the same entries, with a header that names its own run
  // instead of the three.
  const std::string all = save("all.tally", logs);
  const std::string tree = save("tree.tally", {}, {ab, c});
  const std::string flat = save("flat.tally", {}, {a, b, c});
  EXPECT_EQ(readFile(tree), readFile(flat));
  const auto entriesOf = [](const std::string& path) {
    const std::string bytes = readFile(path);
    return bytes.substr(testing::headerSize(bytes));
  };
  EXPECT_EQ(entriesOf(all), entriesOf(tree));
  EXPECT_EQ((*TallyReader::open(all))->run().runs.size(), 1u);
  EXPECT_EQ((*TallyReader::open(tree))->run().runs.size(), 3u);
}

// Runs over windows that touch must neither lose a request nor count one twice at the seams, and
// the merged tally must describe the joined window.
TEST_F(Tallies, ConsecutiveWindowsGiveTheReportOfTheirUnion) {
  // The lines sit on the seams. 23:59:59.999 is the last moment of the first window; 00:00:00 and
  // 01:00:00 +0100 are the same instant and open the second; 11:59:59 closes it; 12:00:00 opens
  // the third. That makes 1 + 3 + 1 counted lines. The October line is before every window, and
  // the last line is no log line.
  const std::string log =
      dir_.write("a.log", logLine("192.0.2.1", "1", "11/Nov/2026:23:59:59.999 +0000") +
                              logLine("192.0.2.1", "2", "12/Nov/2026:00:00:00 +0000") +
                              logLine("192.0.2.200", "3", "12/Nov/2026:01:00:00 +0100") +
                              logLine("2001:db8::1", "4", "12/Nov/2026:11:59:59 +0000") +
                              logLine("192.0.2.1", "5", "12/Nov/2026:12:00:00 +0000") +
                              logLine("-", "6", "31/Oct/2026:23:00:00 +0000") + "not a log line\n");
  // Each bound starts a window and ends the one before it. The start is inclusive and the end
  // exclusive, so a request on a bound belongs to the later window.
  const std::vector<std::string> bounds = {"2026-11-01T00:00:00", "2026-11-12T00:00:00",
                                           "2026-11-12T12:00:00"};
  std::vector<std::string> windows;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const std::string path = dir_.path("window" + std::to_string(i) + ".tally");
    std::vector<std::string> arguments = {database_, "--log-file=" + log, "--save-tally=" + path,
                                          "--date-from=" + bounds[i]};
    // The last window gets no --date-to and stays open, which is why the merged tally has no end
    // either.
    if (i + 1 < bounds.size()) arguments.push_back("--date-to=" + bounds[i + 1]);
    const ProgramRun run = runProgram(arguments);
    ASSERT_EQ(run.status, 0) << run.out;
    windows.push_back(path);
  }
  const std::string merged = dir_.path("merged.tally");
  // The same run checks the report and saves the merged tally that is examined below.
  EXPECT_EQ(report({}, windows, {"--save-tally=" + merged}), report({log}, {}));

  // The merged tally's run: the union of the windows, what the three runs
  // read and counted, the first and the last request counted.
  Result<std::unique_ptr<TallyReader>> reader = TallyReader::open(merged);
  ASSERT_TRUE(reader) << reader.error().message();
  const TallyRun& run = (*reader)->run();
  EXPECT_EQ(run.start, (Instant{1793491200, 0}));  // 2026-11-01T00:00:00Z
  EXPECT_FALSE(run.end);
  // Each of the three runs read the whole log of 7 lines, whatever it counted, and merging adds
  // those numbers up to 21.
  EXPECT_EQ(run.linesRead, 3u * 7u);
  // Unlike the lines read, the counted lines are not repeated: 1, 3 and 1 from the three windows.
  EXPECT_EQ(run.counted, 5u);
  // 10 days after 1 November is 11 November, and 86399 seconds into it is 23:59:59. The second
  // member holds nanoseconds, so .999 becomes 999'000'000.
  EXPECT_EQ(run.firstCounted, (Instant{1793491200 + 10 * 86400 + 86399, 999'000'000}));
  // 11 days and 12 hours after the start is noon on 12 November, the one line of the third window.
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
  const std::string log = dir_.write("empty.log", "");
  const std::string empty = save("empty.tally", {log});
  EXPECT_EQ(report({}, {empty}), "{}\n");
  EXPECT_EQ(
      report({}, {empty, save("again.tally", {log})}, {"--save-tally=" + dir_.path("e2.tally")}),
      "{}\n");
}

TEST_F(Tallies, BadTalliesAndUnwritableOnesStopTheRun) {
  const std::string log =
      dir_.write("a.log", logLine("192.0.2.1", "100") + logLine("2001:db8::1", "3"));
  const std::string good = save("good.tally", {log});
  const std::string other = save("other.tally", {log});
  const std::string bytes = readFile(good);
  const std::string fifo = dir_.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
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
       {"--add-tally=" + other, "--add-tally=" + dir_.write("flip", flipped)},
       "error reading tally: read " + dir_.path("flip") + ": block 2: checksum mismatch"},
      {"a FIFO, which is not waited on",
       {"--add-tally=" + fifo},
       "error reading tally: read " + fifo + ": not a regular file"},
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

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
  return name;
}

// A tally holds the runs over logs it counted: adding two that share one
// would count its requests twice, and is refused before any log is read.
TEST_F(Tallies, TalliesThatShareARunAreRefusedBeforeAnyLogIsRead) {
  const std::string day1 =
      dir_.write("day1.log", logLine("192.0.2.1", "100", "01/Nov/2026:08:00:00 +0000"));
  const std::string day2 =
      dir_.write("day2.log", logLine("192.0.2.9", "5", "02/Nov/2026:08:00:00 +0000"));
  const auto saveDay = [&](const std::string& name, const std::string& log, const std::string& from,
                           const std::string& to) {
    const std::string path = dir_.path(name);
    const ProgramRun run = runProgram({database_, "--log-file=" + log, "--date-from=" + from,
                                       "--date-to=" + to, "--save-tally=" + path});
    EXPECT_EQ(run.status, 0) << run.out;
    return path;
  };
  const std::string first =
      saveDay("first.tally", day1, "2026-11-01T00:00:00", "2026-11-02T00:00:00");
  const std::string second =
      saveDay("second.tally", day2, "2026-11-02T00:00:00", "2026-11-03T00:00:00");
  // Another server's tally of the first day: a run of its own.
  const std::string otherServer =
      saveDay("other.tally", day1, "2026-11-01T00:00:00", "2026-11-02T00:00:00");
  const std::string month = save("month.tally", {}, {first, second});
  const std::string link = dir_.path("link.tally");
  std::filesystem::create_symlink(first, link);
  const std::string firstRun =
      hostName() + ", from 2026-11-01T00:00:00 until 2026-11-02T00:00:00 UTC";

  struct Case {
    std::string name;
    std::vector<std::string> tallies;
    std::string out;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"the same tally twice",
       {first, first},
       "error adding tallies: " + first + " and " + first + " hold the same run (" + firstRun +
           ")"},
      {"through a link",
       {link, second, first},
       "error adding tallies: " + link + " and " + first + " hold the same run (" + firstRun + ")"},
      {"a month with one of its days",
       {otherServer, month, first},
       "error adding tallies: " + month + " and " + first + " hold the same run (" + firstRun +
           ")"},
      {"two servers' tallies of one day", {first, otherServer}, ""},
      {"consecutive days", {first, second}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A log whose reading would fail: the refusal comes first.
    std::vector<std::string> arguments = {database_, "--log-file=/dev/zero"};
    for (const std::string& tally : c.tallies) arguments.push_back("--add-tally=" + tally);
    if (c.out.empty()) arguments.erase(arguments.begin() + 1);
    const ProgramRun run = runProgram(arguments);
    if (c.out.empty()) {
      EXPECT_EQ(run.status, 0) << run.out;
      continue;
    }
    EXPECT_EQ(run.out, c.out + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
}

// A tally of the first version names no runs: it stands for one of its
// own, which the tallies merged from it carry on.
TEST_F(Tallies, FirstVersionTalliesStillAddUpAndAreToldWhenShared) {
  const std::string v1 = dir_.write(
      "v1.tally", readFile(std::string(GEOTALLY_SOURCE_DIR) + "/tests/tally/fixtures/v1.tally"));
  const std::string newer = save("newer.tally", {dir_.write("a.log", logLine("192.0.2.1", "7"))});
  const std::string both = save("both.tally", {}, {v1, newer});
  EXPECT_NE(report({}, {v1}), "{}\n");
  const std::string v1Run =
      "an unknown host, from 2026-11-12T00:00:00 until 2026-11-13T00:00:00 UTC";
  for (const auto& [tallies, out] : {std::pair{std::vector{v1, v1}, v1 + " and " + v1},
                                     std::pair{std::vector{both, v1}, both + " and " + v1}}) {
    std::vector<std::string> arguments = {database_};
    for (const std::string& tally : tallies) arguments.push_back("--add-tally=" + tally);
    const ProgramRun run = runProgram(arguments);
    EXPECT_EQ(run.out, "error adding tallies: " + out + " hold the same run (" + v1Run + ")\n");
    EXPECT_EQ(run.status, 1);
  }
}

// A tally of many blocks with one key byte flipped in each block in turn,
// added on as many CPUs as the merge takes threads, saved or not: refused
// with the message of one CPU, and nothing saved.
TEST_F(Tallies, AFlippedKeyInAnyBlockIsRefusedOnAnyNumberOfCpus) {
  // IPv4 addresses 20,000 apart: keys of three bytes, whose highest bit
  // but one a flip makes 65 times as large.
  std::string log;
  for (std::uint32_t i = 0; i < 150000; ++i) {
    const std::uint32_t n = i * 20000 + i % 7;
    const std::string address = std::to_string(n >> 24) + "." + std::to_string(n >> 16 & 255) +
                                "." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
    log += logLine(address, std::to_string(i % 1000));
  }
  const std::string tally = save("many.tally", {dir_.write("many.log", log)});
  const std::string bytes = readFile(tally);
  const std::vector<std::size_t> offsets = testing::lateKeyBytes(bytes);
  ASSERT_GE(offsets.size(), 20u);
  const std::string damaged = dir_.path("damaged.tally");
  const std::string saved = dir_.path("saved.tally");
  std::vector<std::size_t> cpuCounts;
  for (const std::size_t cpus : {1u, 2u, 4u, 8u}) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (static_cast<std::size_t>(CPU_COUNT(&allowed)) >= cpus) cpuCounts.push_back(cpus);
  }
  for (std::size_t block = 0; block < offsets.size(); ++block) {
    dir_.write("damaged.tally", testing::flippedAt(bytes, offsets[block]));
    std::string message;
    for (const std::size_t cpus : cpuCounts) {
      for (const bool save : {false, true}) {
        SCOPED_TRACE("block " + std::to_string(block + 1) + ", " + std::to_string(cpus) + " CPUs" +
                     (save ? ", saved" : ""));
        std::vector<std::string> arguments = {database_, "--add-tally=" + damaged};
        if (save) arguments.push_back("--save-tally=" + saved);
        const ChildRun run = runPrepared(arguments, [cpus] {
          if (!useCpus(cpus)) _exit(120);
        });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.rfind("error reading tally: read " + damaged + ": block ", 0), 0u)
            << run.out;
        if (message.empty()) message = run.out;
        EXPECT_EQ(run.out, message);
        EXPECT_FALSE(std::filesystem::exists(saved));
      }
    }
  }
  if (cpuCounts.size() < 4)
    GTEST_SKIP() << "fewer than 8 CPUs to run on: " << cpuCounts.size() << " counts tried";
}

}  // namespace
}  // namespace geotally
