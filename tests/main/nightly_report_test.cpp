// Runs the nightly script as it is shipped, with its settings from the
// environment, against the built program, over logs as logrotate leaves
// them.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "main/fixture_logs.h"
#include "testing/gzip_fixtures.h"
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
    std::filesystem::create_directory(dir_.path("logs"));
  }

  testing::ProgramRun runScript(const std::string& day, const std::string& database,
                                const std::vector<std::string>& settings = {}) {
    testing::ProgramLaunch launch;
    launch.binary = kScript;
    launch.launcher = {"/usr/bin/env",
                       std::string("GEOTALLY=") + GEOTALLY_BINARY,
                       "DATABASE=" + database,
                       "LOG=" + dir_.path("logs/access.log"),
                       "REPORTS=" + dir_.path("reports"),
                       "TALLIES=" + dir_.path("tallies"),
                       "DAY=" + day};
    launch.launcher.insert(launch.launcher.end(), settings.begin(), settings.end());
    launch.launcher.push_back("/bin/sh");
    return testing::runProgram(launch);
  }

  // geotally's report of the window over the logs given, in that order.
  std::string oneRun(const std::vector<std::string>& logs, const std::string& from,
                     const std::string& to) {
    std::vector<std::string> arguments = {database_, "--date-from=" + from, "--date-to=" + to};
    for (const std::string& log : logs) arguments.push_back("--log-file=" + dir_.path(log));
    const testing::ProgramRun run = testing::runProgram(arguments);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
  }

  std::string report(const std::string& day) const { return dir_.path("reports/" + day + ".json"); }
  std::string tally(const std::string& day) const { return dir_.path("tallies/" + day + ".tally"); }

  // The directory holds nothing half-written.
  void expectNoLeftovers() const {
    for (const auto& folder : {"reports", "tallies"}) {
      if (!std::filesystem::exists(dir_.path(folder))) continue;
      for (const auto& file : std::filesystem::directory_iterator(dir_.path(folder))) {
        const std::string name = file.path().filename().string();
        EXPECT_TRUE(name.ends_with(".json") || name.ends_with(".tally")) << name;
      }
    }
  }

  testing::TempDir dir_;
  std::string database_;
};

// "01/Nov/2026:00:05:00 +0000" for an instant in seconds since 1970.
std::string logTime(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%d/%b/%Y:%H:%M:%S +0000", &parts);
  return text;
}

constexpr std::time_t kNov1 = 1793491200;  // 2026-11-01T00:00:00Z
constexpr std::time_t kHour = 3600;
constexpr std::time_t kDay = 24 * kHour;

// A request's line in some layout: its client, when it started, its bytes.
using LineWriter = std::function<std::string(const std::string& address, std::time_t at,
                                             const std::string& bytes)>;

std::string combinedAt(const std::string& address, std::time_t at, const std::string& bytes) {
  return testing::combinedLine(address, logTime(at), bytes);
}

// Five nights of logrotate (daily, compress, delaycompress), at times before
// midnight and after it, over a log of a request every 17 minutes from
// 2026-10-31T20:00 on. After each rotation the server writes a line it
// started before it, up to 20 minutes older than the line before it, as
// servers log a request once it ends.
class RotatedLogs : public NightlyReport {
 protected:
  RotatedLogs() { writeLogs(combinedAt); }

  // The logs, their lines written by line; the same requests whatever it is.
  void writeLogs(const LineWriter& line) {
    allLogs_.clear();
    const std::vector<std::time_t> rotations = {
        kNov1 + 5 * 60,              // 2026-11-01T00:05
        kNov1 + kDay - 10 * 60,      // 2026-11-01T23:50
        kNov1 + 2 * kDay + 40 * 60,  // 2026-11-03T00:40
        kNov1 + 3 * kDay - 5 * 60,   // 2026-11-03T23:55
        kNov1 + 4 * kDay + 10 * 60,  // 2026-11-05T00:10
    };
    std::vector<std::string> files(rotations.size() + 1);
    std::size_t file = 0;
    int number = 0;
    for (std::time_t at = kNov1 - 4 * kHour; at < kNov1 + 4 * kDay + 4 * kHour; at += 17 * 60) {
      const std::string address = "192.0.2." + std::to_string(number % 37);
      const std::string text = line(address, at, std::to_string(number + 1));
      ++number;
      if (file < rotations.size() && at >= rotations[file]) {
        ++file;
        files[file] += text;
        files[file] += line("192.0.2.200", at - 20 * 60, "1000");
        continue;
      }
      files[file] += text;
    }
    // Oldest first: access.log.5.gz ... access.log.2.gz, access.log.1,
    // access.log.
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::size_t age = files.size() - 1 - i;
      const std::string name = age == 0   ? "logs/access.log"
                               : age == 1 ? "logs/access.log.1"
                                          : "logs/access.log." + std::to_string(age) + ".gz";
      dir_.write(name, age >= 2 ? testing::gzipMember(files[i]) : files[i]);
      allLogs_.push_back(name);
    }
  }

  std::vector<std::string> allLogs_;
};

TEST_F(RotatedLogs, EachDayIsTheOneRunsDayAndTheTalliesAddUpToTheMonth) {
  const std::vector<std::string> days = {"2026-11-01", "2026-11-02", "2026-11-03", "2026-11-04",
                                         "2026-11-05"};
  std::vector<std::string> added;
  for (std::size_t i = 0; i < days.size(); ++i) {
    SCOPED_TRACE(days[i]);
    const testing::ProgramRun run = runScript(days[i], database_);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const std::string next = i + 1 < days.size() ? days[i + 1] : "2026-11-06";
    const std::string whole = oneRun(allLogs_, days[i] + "T00:00:00", next + "T00:00:00");
    ASSERT_NE(whole.find("\"Visits\""), std::string::npos);
    EXPECT_EQ(readFile(report(days[i])), whole);
    added.push_back("--add-tally=" + tally(days[i]));
  }
  expectNoLeftovers();

  std::vector<std::string> month = {database_};
  month.insert(month.end(), added.begin(), added.end());
  const testing::ProgramRun merged = testing::runProgram(month);
  EXPECT_EQ(merged.status, 0);
  EXPECT_EQ(merged.out, oneRun(allLogs_, "2026-11-01T00:00:00", "2026-11-06T00:00:00"));
}

// The same requests written in other layouts, one behind load balancers
// and a CDN, give the reports of the combined logs: the logs of each day
// are told apart by times in the layout, and the client is the one behind
// the proxies.
TEST_F(RotatedLogs, OtherLayoutsGiveTheReportsOfTheCombinedLogs) {
  const std::vector<std::string> days = {"2026-11-01", "2026-11-02", "2026-11-03", "2026-11-04",
                                         "2026-11-05"};
  std::vector<std::string> combined;
  for (const std::string& day : days) {
    ASSERT_EQ(runScript(day, database_).status, 0) << day;
    combined.push_back(readFile(report(day)));
    ASSERT_NE(combined.back().find("\"Visits\""), std::string::npos);
  }
  struct Case {
    std::string name;
    std::vector<std::string> settings;
    LineWriter line;
  };
  const std::vector<Case> cases = {
      {"vhost_combined",
       {"LOG_FORMAT=vhost_combined"},
       [](const std::string& address, std::time_t at, const std::string& bytes) {
         return "www.example.org:443 " + combinedAt(address, at, bytes);
       }},
      // The balancers connect from 10.0.0.0/8, the CDN's edge is 203.0.113.7.
      {"nginx-main",
       {"LOG_FORMAT=nginx-main", "REAL_IP_FROM=10.0.0.0/8 203.0.113.7"},
       [](const std::string& address, std::time_t at, const std::string& bytes) {
         std::string text = combinedAt("10.0.0.5", at, bytes);
         text.insert(text.size() - 1, " \"" + address + ", 203.0.113.7\"");
         return text;
       }},
      // Times with a fraction of a second, which the days' edges round up.
      {"caddy",
       {"LOG_FORMAT=caddy"},
       [](const std::string& address, std::time_t at, const std::string& bytes) {
         return R"({"level":"info","ts":)" + std::to_string(at) +
                R"(.25,"logger":"http.log.access","msg":"handled request","request":{"remote_ip":")" +
                address + R"(","method":"GET","uri":"/"},"status":200,"size":)" + bytes + "}\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeLogs(c.line);
    const std::string reports = dir_.path("reports-" + c.name);
    std::vector<std::string> settings = c.settings;
    settings.push_back("REPORTS=" + reports);
    settings.push_back("TALLIES=" + dir_.path("tallies-" + c.name));
    for (std::size_t i = 0; i < days.size(); ++i) {
      SCOPED_TRACE(days[i]);
      const testing::ProgramRun run = runScript(days[i], database_, settings);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(readFile(reports + "/" + days[i] + ".json"), combined[i]);
    }
  }
}

TEST_F(RotatedLogs, ADayPastTheOldestLogKeptFailsAndKeepsItsReport) {
  dir_.write("reports/2026-10-31.json", "old report\n");
  const testing::ProgramRun run = runScript("2026-10-31", database_);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "geotally-report: 2026-10-31: the day reaches back past the oldest log kept, " +
                dir_.path("logs/access.log.5.gz") +
                ", whose first request was logged at 2026-10-31T20:00:00 UTC\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(report("2026-10-31")), "old report\n");
  EXPECT_FALSE(std::filesystem::exists(tally("2026-10-31")));
  expectNoLeftovers();
}

TEST_F(RotatedLogs, AShorterReportIsKeptBesideTheOneInPlace) {
  // The day before, from a fuller set of logs, counted more.
  const std::string fuller =
      "{\n  \"US\": {\n    \"Traffic\": 1,\n    \"Visits\": 500,\n    \"UniqueVisits\": 1\n  "
      "}\n}\n";
  dir_.write("reports/2026-11-02.json", fuller);
  const testing::ProgramRun run = runScript("2026-11-02", database_);
  const std::string fresh = oneRun(allLogs_, "2026-11-02T00:00:00", "2026-11-03T00:00:00");
  EXPECT_EQ(run.err,
            "geotally-report: 2026-11-02: the new report counts 85 requests, the one in "
            "place 500: kept as it was, the new one in " +
                report("2026-11-02") + ".new and " + tally("2026-11-02") +
                ".new (REPLACE=yes replaces it)\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(report("2026-11-02")), fuller);
  EXPECT_EQ(readFile(report("2026-11-02") + ".new"), fresh);

  const testing::ProgramRun replaced = runScript("2026-11-02", database_, {"REPLACE=yes"});
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(readFile(report("2026-11-02")), fresh);
}

TEST_F(NightlyReport, WritesExactlyTheDaysReportAndTallyInPlace) {
  // The day is 2026-12-01; its first and last instants count, the ones
  // just outside do not, whatever the offset they are written with.
  using testing::combinedLine;
  dir_.write("logs/access.log.1",
             combinedLine("192.0.2.1", "30/Nov/2026:23:59:59 +0000", "1") +
                 combinedLine("192.0.2.2", "01/Dec/2026:01:00:00 +0100", "10"));
  dir_.write("logs/access.log", combinedLine("192.0.2.3", "01/Dec/2026:23:59:59 +0000", "20") +
                                    combinedLine("192.0.2.4", "02/Dec/2026:00:00:00 +0000", "300"));
  const testing::ProgramRun run = runScript("2026-12-01", database_);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  const std::string expected =
      "{\n  \"US\": {\n    \"Traffic\": 30,\n    \"Visits\": 2,\n    \"UniqueVisits\": 2\n"
      "  }\n}\n";
  EXPECT_EQ(readFile(report("2026-12-01")), expected);
  const testing::ProgramRun fromTally =
      testing::runProgram({database_, "--add-tally=" + tally("2026-12-01")});
  EXPECT_EQ(fromTally.out, expected);
  expectNoLeftovers();
}

// logrotate runs while the first run reads the logs (the one that saves the
// tally, not those that look at the logs' first lines): the run is made
// again over the logs as they are then.
TEST_F(NightlyReport, ARotationWhileTheLogsAreReadMakesTheRunAgain) {
  using testing::combinedLine;
  dir_.write("logs/access.log.1",
             combinedLine("192.0.2.1", "30/Nov/2026:23:00:00 +0000", "1") +
                 combinedLine("192.0.2.2", "01/Dec/2026:10:00:00 +0000", "10"));
  dir_.write("logs/access.log", combinedLine("192.0.2.3", "01/Dec/2026:23:10:00 +0000", "20") +
                                    combinedLine("192.0.2.4", "02/Dec/2026:00:10:00 +0000", "300"));
  const std::string expected = oneRun({"logs/access.log.1", "logs/access.log"},
                                      "2026-12-01T00:00:00", "2026-12-02T00:00:00");
  const std::string logs = dir_.path("logs");
  const std::string rotating = dir_.write("rotating-geotally",
                                          "#!/bin/sh\n"
                                          "case \"$*\" in *--save-tally=*)\n"
                                          "if mkdir \"" +
                                              dir_.path("rotated") +
                                              "\" 2>/dev/null; then\n"
                                              "  mv " +
                                              logs + "/access.log.1 " + logs +
                                              "/access.log.2\n"
                                              "  mv " +
                                              logs + "/access.log " + logs +
                                              "/access.log.1\n"
                                              "  : > " +
                                              logs +
                                              "/access.log\n"
                                              "fi;;\n"
                                              "esac\n"
                                              "exec " GEOTALLY_BINARY " \"$@\"\n");
  std::filesystem::permissions(rotating, std::filesystem::perms::owner_all);
  const testing::ProgramRun run = runScript("2026-12-01", database_, {"GEOTALLY=" + rotating});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(report("2026-12-01")), expected);
  EXPECT_TRUE(std::filesystem::exists(dir_.path("rotated")));
}

TEST_F(NightlyReport, AWarningFailsTheRunAndKeepsTheOldReport) {
  // Every request of the day was logged without a byte count.
  dir_.write("logs/access.log",
             testing::combinedLine("192.0.2.1", "30/Nov/2026:23:00:00 +0000", "5") +
                 testing::combinedLine("192.0.2.2", "01/Dec/2026:10:00:00 +0000", "-"));
  dir_.write("reports/2026-12-01.json", "old report\n");
  const testing::ProgramRun run = runScript("2026-12-01", database_);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "geotally: no line was counted: most lines have no readable byte count (such as "
            "\"-\"); look at `head -1 " +
                dir_.path("logs/access.log") +
                "`\n"
                "geotally-report: 2026-12-01: no report written: geotally warned, as above, "
                "reading " +
                dir_.path("logs/access.log") + "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(report("2026-12-01")), "old report\n");
  expectNoLeftovers();
}

TEST_F(NightlyReport, AFailureGoesToStandardErrorAndKeepsTheOldReport) {
  dir_.write("logs/access.log",
             testing::combinedLine("192.0.2.1", "30/Nov/2026:23:59:59 +0000", "1"));
  dir_.write("reports/2026-12-01.json", "old report\n");
  const std::string notADatabase = dir_.write("text.bin", "");
  const testing::ProgramRun run = runScript("2026-12-01", notADatabase);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "cannot create log parser: error opening IP2Location database: EOF\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(report("2026-12-01")), "old report\n");
  expectNoLeftovers();
}

TEST_F(NightlyReport, ALogItCannotGoByFailsTheRun) {
  dir_.write("logs/access.log",
             testing::combinedLine("192.0.2.1", "02/Dec/2026:00:10:00 +0000", "1"));
  struct Case {
    std::string name;
    std::string content;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"access.log.1", "a line of another kind\n",
       "cannot tell when PATH starts: geotally counts none of its first lines (left out 1 line: "
       "not in the combined layout)"},
      {"access.log.1.gz", "not gzip", "cannot read PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.write("logs/" + c.name, c.content);
    std::string err = c.err;
    err.replace(err.find("PATH"), 4, path);
    const testing::ProgramRun run = runScript("2026-12-01", database_);
    EXPECT_EQ(run.err, "geotally-report: 2026-12-01: " + err + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(report("2026-12-01")));
    std::filesystem::remove(path);
  }
}

TEST_F(NightlyReport, RefusesADayThatIsNotADayOrNotOver) {
  dir_.write("logs/access.log", "");
  struct Case {
    std::string day;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"2026-13-01", "geotally-report: 2026-13-01: not a day such as 2026-12-01\n"},
      {"yesterday", "geotally-report: yesterday: not a day such as 2026-12-01\n"},
      {"9999-12-01", "geotally-report: 9999-12-01: the day is not over yet\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    const testing::ProgramRun run = runScript(c.day, database_);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
  }
}

// The words of `text`'s lines that start with `before`, a name in capitals
// (and underscores) and `after` with the name put for NAME in it.
std::set<std::string> namesOnLines(const std::string& text, const std::string& before,
                                   const std::string& after) {
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(before)) continue;
    std::size_t length = before.size();
    while (length < line.size() &&
           (std::isupper(static_cast<unsigned char>(line[length])) || line[length] == '_')) {
      ++length;
    }
    const std::string name = line.substr(before.size(), length - before.size());
    std::string rest = after;
    if (const std::size_t at = rest.find("NAME"); at != std::string::npos)
      rest.replace(at, 4, name);
    if (!name.empty() && line.substr(length).starts_with(rest)) names.insert(name);
  }
  return names;
}

// The manual page names every setting the script reads from the
// environment, and no other.
TEST(NightlyReportScript, ItsManualPageNamesItsSettings) {
  const std::set<std::string> settings = namesOnLines(readFile(kScript), "", "=${NAME:-");
  EXPECT_EQ(settings, (std::set<std::string>{"DATABASE", "DAY", "GEOTALLY", "LOG", "LOG_FORMAT",
                                             "REAL_IP_FROM", "REAL_IP_HEADER", "REPLACE", "REPORTS",
                                             "TALLIES"}));
  const std::string page = readFile(GEOTALLY_SOURCE_DIR "/man/geotally-report.8");
  std::set<std::string> named = namesOnLines(page, ".B ", "");
  // Only the settings' own entries: a line ".B NAME" and nothing more.
  std::erase_if(named, [&page](const std::string& name) {
    return page.find("\n.B " + name + "\n") == std::string::npos;
  });
  EXPECT_EQ(named, settings);
}

}  // namespace
}  // namespace geotally
