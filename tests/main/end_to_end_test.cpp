// Runs the built program and checks exactly what a calling script sees:
// standard output, standard error and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/program_run.h"

namespace {

using geotally::testing::ProgramRun;
using geotally::testing::runProgram;

struct ProgramCase {
  // Without the program's own name, so an empty list is a run with no arguments.
  std::vector<std::string> arguments;
  std::string out;
  int status;
};

TEST(Geotally, EndsEarlyWithOneLineOnStandardOutput) {
  const std::string usage =
      "Usage: geotally <ip2locationdb> --log-file=<logfile> [--log-file=<logfile>...] "
      "[--date-from=2006-01-02T15:04:05] [--nice=<value>]\n";
  // Status 2 goes with the usage line and 1 with a failure after the arguments pass the count. The
  // files named need not exist, since these runs end on their arguments.
  const std::vector<ProgramCase> cases = {
      {{}, usage, 2},
      {{"db.bin"}, usage, 2},
      {{"db.bin", "stray"}, "error: at least one --log-file option must be specified\n", 1},
      {{"db.bin", "--log-file=a.log", "--date-from=2023-02-30T00:00:00"},
       "error parsing date: invalid date format, expected 2006-01-02T15:04:05: parsing time "
       "\"2023-02-30T00:00:00\": day out of range\n",
       1},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ProgramRun run = runProgram(c.arguments);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(Geotally, AnswersHelpAndVersionAsTheOnlyArgument) {
  const ProgramRun help = runProgram(std::vector<std::string>{"--help"});
  EXPECT_TRUE(help.out.starts_with("Usage: geotally <ip2locationdb> --log-file=<logfile>"));
  for (const char* option :
       {"\n  --log-file=FILE ", "\n  --date-from=2006-01-02T15:04:05 ",
        "\n  --date-to=2006-01-02T15:04:05 ", "\n  --nice=N ", "\n  --summary ",
        "\n  --save-tally=FILE ", "\n  --add-tally=FILE ", "\n  --returning-from=TALLY ",
        "\n  --help ", "\n  --version ", "\n  2  the usage line"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_TRUE(help.out.ends_with("\nSee man geotally.\n"));
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);

  const ProgramRun version = runProgram(std::vector<std::string>{"--version"});
  EXPECT_EQ(version.out, "geotally " GEOTALLY_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);
}

TEST(Geotally, AnyOtherSingleArgumentStillGivesTheUsageLine) {
  // Only the exact spellings are answered: a trailing space, other case or an added value gives
  // the usage line.
  for (const char* argument : {"-h", "--HELP", "--help=yes", "help", "--version ", "-V", ""}) {
    SCOPED_TRACE(argument);
    const ProgramRun run = runProgram(std::vector<std::string>{argument});
    EXPECT_TRUE(run.out.starts_with("Usage: geotally ")) << run.out;
    // The first newline must be the last byte, so the longer help text would fail here. Empty
    // output would pass this comparison, as both sides would be npos, but it fails the check
    // above.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    EXPECT_EQ(run.status, 2);
  }
  // With a second argument, the first is the database path as ever.
  const ProgramRun run = runProgram({"--help", "--log-file=/nonexistent.log"});
  // The run fails on "--help" as a database, before the missing log is reported.
  EXPECT_TRUE(run.out.starts_with("cannot create log parser: ")) << run.out;
  EXPECT_EQ(run.status, 1);
}

}  // namespace
