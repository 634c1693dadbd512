// Whole runs of the built program over real files: the report, and the one
// line and exit status of every way a run can fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/gzip_fixtures.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::gzipMember;
using testing::logLine;
using testing::runProgram;

// The entry has no comma or line break after its closing brace. Callers put ",\n" between entries
// and "\n}\n" after the last, so one helper serves every position in the report.
std::string countryEntry(std::string_view key, std::int64_t traffic, std::int64_t visits,
                         std::int64_t unique) {
  return "  \"" + std::string(key) + "\": {\n    \"Traffic\": " + std::to_string(traffic) +
         ",\n    \"Visits\": " + std::to_string(visits) +
         ",\n    \"UniqueVisits\": " + std::to_string(unique) + "\n  }";
}

class RunSequence : public ::testing::Test {
 protected:
  RunSequence() {
    Result<makegeodb::Database> database = makegeodb::countryDatabaseFromCsv(
        "192.0.2.0,192.0.2.127,US\n"
        "192.0.2.128,192.0.2.255,DE\n"
        "2001:db8::,2001:db8::ffff,NL\n");
    // A constructor cannot use the ASSERT_ macros, because they return from the function on
    // failure. The check is therefore a non-fatal one.
    EXPECT_TRUE(database.has_value());
    database_ = dir_.write("countries.bin", *makegeodb::encodeDatabase(*database));
  }

  testing::ProgramRun run(const std::vector<std::string>& logs, const std::string& database = "") {
    std::vector<std::string> arguments = {database.empty() ? database_ : database};
    for (const std::string& log : logs) arguments.push_back("--log-file=" + log);
    arguments.push_back("--date-from=2026-11-01T00:00:00");
    return runProgram(arguments);
  }

  testing::TempDir dir_;
  std::string database_;
};

TEST_F(RunSequence, ReportOverPlainAndGzipLogs) {
  const std::string plain =
      dir_.write("a.log", logLine("192.0.2.1", "100") + logLine("192.0.2.200", "7") +
                              "not a log line\n" + logLine("-", "1"));
  // Two members joined end to end, as appending to a compressed log makes them.
  const std::string compressed =
      dir_.write("b.log.gz", gzipMember(logLine("192.0.2.1", "50") + logLine("2001:db8::1", "3")) +
                                 gzipMember(logLine("192.0.2.2", "0x10")));
  const testing::ProgramRun result = run({plain, compressed});
  EXPECT_EQ(result.out, "{\n" + countryEntry("DE", 7, 1, 1) + ",\n" +
                            countryEntry("Invalid IP address.", 1, 1, 1) + ",\n" +
                            countryEntry("NL", 3, 1, 1) + ",\n" + countryEntry("US", 166, 3, 2) +
                            "\n}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(RunSequence, FilesJoinWithoutAnythingBetweenThem) {
  const std::string whole = logLine("192.0.2.1", "42");
  // The cut at 30 characters falls inside the timestamp, just after "12/Nov/2026:08:". Neither
  // half is a log line by itself, so a line break put between the files would leave nothing to
  // count.
  const std::string first = dir_.write("first.log", whole.substr(0, 30));
  const std::string second = dir_.write("second.log", whole.substr(30));
  EXPECT_EQ(run({first, second}).out, "{\n" + countryEntry("US", 42, 1, 1) + "\n}\n");
}

TEST_F(RunSequence, NothingCountedPrintsAnEmptyObject) {
  // One second before the start given by run(), so the line is well formed but left out.
  const std::string old =
      dir_.write("old.log", logLine("192.0.2.1", "5", "31/Oct/2026:23:59:59 +0000"));
  const std::string empty = dir_.write("empty.log", "");
  const std::string emptyMember = dir_.write("empty.log.gz", gzipMember(""));
  for (const auto& logs : std::vector<std::vector<std::string>>{{old}, {empty}, {emptyMember}}) {
    const testing::ProgramRun result = run(logs);
    EXPECT_EQ(result.out, "{}\n");
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(RunSequence, UpperCaseGzIsReadAsPlainText) {
  // The compressed bytes reach the line splitter as they are and match nothing.
  const std::string upper = dir_.write("c.GZ", gzipMember(logLine("192.0.2.1", "5")));
  EXPECT_EQ(run({upper}).out, "{}\n");
}

TEST_F(RunSequence, FailuresPrintOneLine) {
  const std::string good = dir_.write("good.log", logLine("192.0.2.1", "5"));
  const std::string missing = dir_.path("missing.log");
  const std::string directory = dir_.path("logs");
  std::filesystem::create_directory(directory);
  const std::string member = gzipMember(logLine("192.0.2.1", "5"));
  std::string badCrc = member;
  badCrc[badCrc.size() - 8] ^= 1;

  struct Case {
    std::string name;
    std::vector<std::string> logs;
    std::string database;  // empty: the good one
    std::string out;
  };
  const std::vector<Case> cases = {
      {"missing database, missing logs too",
       {missing},
       dir_.path("none.bin"),
       "cannot create log parser: error opening IP2Location database: open " +
           dir_.path("none.bin") + ": no such file or directory"},
      {"database of an unknown type",
       {good},
       dir_.write("type31.bin", std::string(1, '\x1f') + std::string(28, '\x01')),
       "cannot create log parser: error opening IP2Location database: unsupported database type "
       "31"},
      {"a README in the database's place",
       {good},
       dir_.write("README.md", "# geotally\n\nPer-country traffic figures from logs.\n"),
       "cannot create log parser: error opening IP2Location database: " + dir_.path("README.md") +
           " is text, not an IP2Location BIN database (make-geodb builds one from range lists)"},
      {"missing second log file",
       {good, missing},
       "",
       "error opening log files: error opening log file: " + missing + ": open " + missing +
           ": no such file or directory"},
      {"empty .gz",
       {dir_.write("empty.gz", "")},
       "",
       "error opening log files: error unarchiving gzipped log file: " + dir_.path("empty.gz") +
           ": EOF"},
      {"short .gz",
       {dir_.write("short.gz", "\x1f\x8b\x08")},
       "",
       "error opening log files: error unarchiving gzipped log file: " + dir_.path("short.gz") +
           ": unexpected EOF"},
      {"plain text named .gz",
       {dir_.write("text.gz", logLine("192.0.2.1", "5"))},
       "",
       "error opening log files: error unarchiving gzipped log file: " + dir_.path("text.gz") +
           ": gzip: invalid header"},
      {"directory as a log",
       {good, directory},
       "",
       "error parsing log files: error reading log file: " + directory + ": read " + directory +
           ": is a directory"},
      {"gzip cut short",
       {dir_.write("cut.log.gz", member.substr(0, member.size() - 5))},
       "",
       "error parsing log files: error reading log file: " + dir_.path("cut.log.gz") +
           ": unexpected EOF"},
      {"gzip with a bad checksum",
       {dir_.write("crc.log.gz", badCrc)},
       "",
       "error parsing log files: error reading log file: " + dir_.path("crc.log.gz") +
           ": gzip: invalid checksum"},
      {"zero bytes after the last member, then a good file",
       {dir_.write("padded.log.gz", member + std::string(16, '\0')), good},
       "",
       "error parsing log files: error reading log file: " + dir_.path("padded.log.gz") +
           ": gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ProgramRun result = run(c.logs, c.database);
    EXPECT_EQ(result.out, c.out + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
}

// A log named twice, by whatever path, would count twice: refused before
// anything is opened, even the database. Two files with the same lines are
// two logs.
TEST_F(RunSequence, ALogNamedTwiceIsRefused) {
  const std::string log = dir_.write("a.log", logLine("192.0.2.1", "5"));
  const std::string symlink = dir_.path("link.log");
  std::filesystem::create_symlink(log, symlink);
  const std::string hardLink = dir_.path("hard.log");
  std::filesystem::create_hard_link(log, hardLink);
  const std::string other = dir_.write("b.log", logLine("192.0.2.1", "5"));
  const std::string missing = dir_.path("missing.log");
  for (const std::string& again : {log, symlink, hardLink}) {
    SCOPED_TRACE(again);
    const testing::ProgramRun result = run({log, other, again}, dir_.path("none.bin"));
    EXPECT_EQ(result.out,
              "error: --log-file=" + log + " and --log-file=" + again + " name the same file\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
  // A log that is not there yet is for opening to tell.
  EXPECT_EQ(run({missing, log, missing}).out,
            "error opening log files: error opening log file: " + missing + ": open " + missing +
                ": no such file or directory\n");
  EXPECT_EQ(run({log, other}).out, "{\n" + countryEntry("US", 10, 2, 1) + "\n}\n");
}

}  // namespace
}  // namespace geotally
