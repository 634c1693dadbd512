// Runs of the built program whose standard output cannot take what it
// writes: a lost report is a failure, told on standard error; a lost
// message keeps its exit status; a closed pipe ends the program as it ends
// any filter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/child_program.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::ChildRun;
using testing::runPrepared;

// Runs in the child before the program starts. If the set-up fails it exits with 120, a status
// none of the tests expects, so it cannot pass for a result of the program. Standard output must
// still be open on entry: otherwise open could return descriptor 1 itself and the close would undo
// the replacement.
void replaceStdout(const char* path, int flags) {
  const int fd = open(path, flags);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(120);
  close(fd);
}

// Provides a database and a one-line log that give a complete, successful report, so that a
// failure in these tests comes from the output and not from the input.
class WriteFailure : public ::testing::Test {
 protected:
  WriteFailure() {
    const Result<makegeodb::Database> database =
        makegeodb::countryDatabaseFromCsv("192.0.2.0,192.0.2.255,US\n");
    database_ = dir_.write("countries.bin", *makegeodb::encodeDatabase(*database));
    log_ = dir_.write("a.log",
                      "192.0.2.1 - - [12/Nov/2026:08:00:00 +0100] \"GET / HTTP/1.1\" 200 5 "
                      "\"-\" \"agent\"\n");
  }

  // The start date is fixed so that the log's line counts whenever the test runs.
  std::vector<std::string> reportRun() const {
    return {database_, "--log-file=" + log_, "--date-from=2026-11-01T00:00:00"};
  }

  testing::TempDir dir_;
  std::string database_;
  std::string log_;
};

TEST_F(WriteFailure, LostReportFailsWithTheCauseOnStandardError) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything.
    void (*prepare)();
    std::string err;
  };
  // /dev/full can be opened but refuses every write with \"no space left on device\". A closed
  // descriptor and one open only for reading both fail a write with \"bad file descriptor\", so
  // the last two share a message.
  const Case cases[] = {
      {"full disk", [] { replaceStdout("/dev/full", O_WRONLY); },
       "error writing report: no space left on device\n"},
      {"closed", [] { close(STDOUT_FILENO); }, "error writing report: bad file descriptor\n"},
      {"open for reading only", [] { replaceStdout("/dev/null", O_RDONLY); },
       "error writing report: bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = runPrepared(reportRun(), c.prepare);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(WriteFailure, LostMessageKeepsItsStatusAndStandardErrorSilent) {
  const auto toFull = [] { replaceStdout("/dev/full", O_WRONLY); };
  // A database without any log is a usage error, status 2. The lost usage text must not turn that
  // into 1.
  const ChildRun usage = runPrepared({"db.bin"}, toFull);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "");
  // The database does not exist, so the message that gets lost is an error message, and the status
  // stays 1.
  const ChildRun failure = runPrepared({dir_.path("none.bin"), "--log-file=" + log_}, toFull);
  EXPECT_EQ(failure.status, 1);
  EXPECT_EQ(failure.err, "");
  // With standard error gone too, the report's failure still shows in the
  // exit status.
  const ChildRun both = runPrepared(reportRun(), [] {
    replaceStdout("/dev/full", O_WRONLY);
    close(STDERR_FILENO);
  });
  EXPECT_EQ(both.status, 1);
}

TEST_F(WriteFailure, ClosedPipeEndsTheProgramWithSigpipe) {
  // The write end becomes standard output, then both original descriptors are closed. With the
  // read end gone nobody can read, so the first write raises SIGPIPE. The signal is reset to its
  // default because an ignored signal would stay ignored across exec, and the write would then
  // fail with an error instead.
  const ChildRun run = runPrepared(reportRun(), [] {
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) _exit(120);
    close(fds[0]);
    close(fds[1]);
    signal(SIGPIPE, SIG_DFL);
  });
  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_EQ(run.err, "");
}

TEST_F(WriteFailure, WrittenReportSucceedsWithStandardErrorSilent) {
  const ChildRun run = runPrepared(reportRun(), [] {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.out,
      "{\n  \"US\": {\n    \"Traffic\": 5,\n    \"Visits\": 1,\n    \"UniqueVisits\": 1\n  }\n}\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace geotally
