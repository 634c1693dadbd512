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
  std::vector<std::string> arguments;
  std::string out;
  int status;
};

TEST(Geotally, EndsEarlyWithOneLineOnStandardOutput) {
  const std::string usage =
      "Usage: geotally <ip2locationdb> --log-file=<logfile> [--log-file=<logfile>...] "
      "[--date-from=2006-01-02T15:04:05] [--nice=<value>]\n";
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

}  // namespace
