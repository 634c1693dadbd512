#include "main/driver.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "main/exit_status.h"
#include "testing/string_output.h"

namespace geotally {
namespace {

const std::string kUsage =
    "Usage: geotally <ip2locationdb> --log-file=<logfile> [--log-file=<logfile>...] "
    "[--date-from=2006-01-02T15:04:05] [--nice=<value>]\n";
const std::string kNoLogFile = "error: at least one --log-file option must be specified\n";

struct InProcessRun {
  std::string output;
  int status = -1;
};

InProcessRun runInProcess(const std::vector<std::string>& arguments) {
  testing::StringOutput out;
  testing::StringOutput errors;
  InProcessRun run;
  run.status = runGeotally(arguments, out, errors);
  run.output = out.text;
  EXPECT_EQ(errors.text, "");
  return run;
}

struct ArgumentCase {
  std::vector<std::string> arguments;
  std::string output;
  int status;
};

TEST(RunGeotally, StopsEarlyWithOneLineAndItsStatus) {
  const std::string badDate =
      "error parsing date: invalid date format, expected 2006-01-02T15:04:05: parsing time "
      "\"2023-01-02 03:04:05\" as \"2006-01-02T15:04:05\": cannot parse \" 03:04:05\" as \"T\"\n";
  const std::vector<ArgumentCase> cases = {
      {{"geotally"}, kUsage, kExitUsage},
      {{"geotally", "db.bin"}, kUsage, kExitUsage},
      {{"geotally", "--log-file=a.log"}, kUsage, kExitUsage},
      // The database path and any one further argument pass the count.
      {{"geotally", "db.bin", "stray"}, kNoLogFile, kExitFailure},
      {{"geotally", "db.bin", ""}, kNoLogFile, kExitFailure},
      {{"geotally", "db.bin", "--log-file=", "--log-file"}, kNoLogFile, kExitFailure},
      // Entry 1 is the database path, never an option.
      {{"geotally", "--log-file=a.log", "--date-from=2023-01-02T03:04:05"},
       kNoLogFile,
       kExitFailure},
      // The date is read before the log files are looked for.
      {{"geotally", "db.bin", "--date-from=2023-01-02 03:04:05"}, badDate, kExitFailure},
      {{"geotally", "db.bin", "--date-from=", "--log-file=a.log"},
       "error parsing date: invalid date format, expected 2006-01-02T15:04:05: parsing time \"\" "
       "as \"2006-01-02T15:04:05\": cannot parse \"\" as \"2006\"\n",
       kExitFailure},
      // The end of the window is read as the start is, and named.
      {{"geotally", "db.bin", "--log-file=a.log", "--date-to=2023-01-02T03:04"},
       "error parsing --date-to: invalid date format, expected 2006-01-02T15:04:05: parsing time "
       "\"2023-01-02T03:04\" as \"2006-01-02T15:04:05\": cannot parse \"\" as \":\"\n",
       kExitFailure},
      // [from, to) holds nothing unless to is after from.
      {{"geotally", "db.bin", "--log-file=a.log", "--date-from=2023-01-02T00:00:00",
        "--date-to=2023-01-02T00:00:00"},
       "error: empty window: --date-to=2023-01-02T00:00:00 is not after the start, "
       "2023-01-02T00:00:00\n",
       kExitFailure},
      {{"geotally", "db.bin", "--date-to=2023-01-01T23:59:59.5", "--date-from=2023-01-02T00:00:00",
        "--log-file=a.log"},
       "error: empty window: --date-to=2023-01-01T23:59:59.5 is not after the start, "
       "2023-01-02T00:00:00\n",
       kExitFailure},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const InProcessRun run = runInProcess(c.arguments);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
  }
}

// The driver sets the nice value of the whole process, so each of these runs
// it in a child and reads the child's nice value afterwards.
struct ChildRun {
  std::string output;
  int nice = -100;
  int exitCode = -1;
};

// Exit codes of a child whose preparation failed.
constexpr int kCannotSetNice = 3;
constexpr int kCannotDropPrivilege = 4;

void startAtNice(int value) {
  if (setpriority(PRIO_PROCESS, 0, value) != 0) _exit(kCannotSetNice);
}

ChildRun runInChild(
    const std::vector<std::string>& arguments, const std::function<void()>& prepare = [] {}) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    prepare();
    testing::StringOutput out;
    testing::StringOutput errors;
    runGeotally(arguments, out, errors);
    errno = 0;
    const std::string text = out.text + "nice " + std::to_string(getpriority(PRIO_PROCESS, 0));
    const bool written = write(pipeFds[1], text.data(), text.size()) == ssize_t(text.size());
    _exit(written ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t count; (count = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, count);
  }
  close(pipeFds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  ChildRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::size_t split = text.rfind("nice ");
  if (split == std::string::npos) return run;
  run.output = text.substr(0, split);
  run.nice = std::stoi(text.substr(split + 5));
  return run;
}

// Each test works with values above the nice value the test run starts at,
// since the unprivileged cannot go below it.
class NiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errno = 0;
    start_ = getpriority(PRIO_PROCESS, 0);
  }
  // The start plus steps, as an option value.
  std::string above(int steps) const { return std::to_string(start_ + steps); }
  bool roomFor(int steps) const { return start_ + steps <= 19; }

  int start_ = 0;
};

TEST_F(NiceTest, SetsTheRequestedValueBeforeTheDateIsRead) {
  if (!roomFor(1)) GTEST_SKIP() << "already running at nice " << start_;
  const ChildRun run = runInChild({"geotally", "db.bin", "--nice=" + above(1), "--date-from=x"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.nice, start_ + 1);
  EXPECT_TRUE(run.output.starts_with("error parsing date: ")) << run.output;
}

TEST_F(NiceTest, CapsAt19AndSetsAnAbsoluteValue) {
  const ChildRun capped = runInChild({"geotally", "db.bin", "--nice=1000000"});
  ASSERT_EQ(capped.exitCode, 0);
  EXPECT_EQ(capped.nice, 19);
  // Absolute, not an increment: starting from S+1, --nice=+(S+2) gives S+2,
  // where an increment would give 2S+3 (or 19).
  if (!roomFor(3)) GTEST_SKIP() << "already running at nice " << start_;
  const int startAt = start_ + 1;
  const ChildRun absolute =
      runInChild({"geotally", "db.bin", "--nice=+" + above(2)}, [=] { startAtNice(startAt); });
  ASSERT_EQ(absolute.exitCode, 0);
  EXPECT_EQ(absolute.nice, start_ + 2);
}

TEST_F(NiceTest, LeavesThePriorityAloneWithoutAUsableRequest) {
  if (!roomFor(1)) GTEST_SKIP() << "already running at nice " << start_;
  const std::string value = above(1);
  const std::vector<std::vector<std::string>> runs = {
      {"geotally", "--nice=" + value},                        // usage: nothing is done
      {"geotally", "--nice=" + value, "--log-file=a.log"},    // the database path
      {"geotally", "db.bin", "--nice=x", "--nice=" + value},  // the first one decides
      {"geotally", "db.bin", "--nice=-1"},
      {"geotally", "db.bin", "--nice", value},
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ChildRun run = runInChild(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.nice, start_);
  }
}

TEST_F(NiceTest, RefusedRequestIsSilentAndTheRunGoesOn) {
  if (!roomFor(2)) GTEST_SKIP() << "already running at nice " << start_;
  // Lowering the nice value needs privilege; a privileged test run gives it
  // up in the child first.
  const int startAt = start_ + 2;
  const auto startUnprivileged = [=] {
    startAtNice(startAt);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kCannotDropPrivilege);
  };
  const ChildRun run = runInChild({"geotally", "db.bin", "--nice=" + above(1)}, startUnprivileged);
  if (run.exitCode == kCannotDropPrivilege) GTEST_SKIP() << "cannot run the child unprivileged";
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.nice, startAt);
  EXPECT_EQ(run.output, kNoLogFile);
}

}  // namespace
}  // namespace geotally
