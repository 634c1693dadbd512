// Runs over more log files than a low soft limit on open descriptors allows:
// every file is open at once, so the program must raise the limit itself.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/gzip_fixtures.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

constexpr int kLowLimit = 64;
constexpr int kFileCount = 300;  // well past kLowLimit

// A shell that sets the descriptor limits given by `ulimitOptions` and then
// runs the program in its place.
std::vector<std::string> underLimit(const std::string& ulimitOptions) {
  return {"/bin/sh", "-c", "ulimit " + ulimitOptions + " && exec \"$0\" \"$@\""};
}

class DescriptorLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2 * kFileCount)
      GTEST_SKIP() << "hard descriptor limit too low for this test";
    Result<makegeodb::Database> database =
        makegeodb::countryDatabaseFromCsv("192.0.2.0,192.0.2.127,US\n192.0.2.128,192.0.2.255,DE\n");
    ASSERT_TRUE(database.has_value());
    database_ = dir_.write("countries.bin", *makegeodb::encodeDatabase(*database));
    for (int i = 0; i < kFileCount; ++i) {
      const std::string text = "192.0.2." + std::to_string(i % 256) +
                               " - - [12/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 " +
                               std::to_string(i) + " \"-\" \"agent\"\n";
      allText_ += text;
      // Plain and compressed files in turn: both keep a descriptor open.
      const std::string name = "part" + std::to_string(i);
      logs_.push_back(i % 2 == 0 ? dir_.write(name + ".log", text)
                                 : dir_.write(name + ".log.gz", testing::gzipMember(text)));
    }
  }

  testing::ProgramRun run(const std::vector<std::string>& logs,
                          const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> arguments = {database_};
    for (const std::string& log : logs) arguments.push_back("--log-file=" + log);
    arguments.push_back("--date-from=2026-11-01T00:00:00");
    return testing::runProgram(arguments, launcher);
  }

  testing::TempDir dir_;
  std::string database_;
  std::vector<std::string> logs_;
  std::string allText_;
};

TEST_F(DescriptorLimit, LowSoftLimitIsRaisedToTheHardOne) {
  const testing::ProgramRun oneFile = run({dir_.write("all.log", allText_)});
  ASSERT_NE(oneFile.out.find("\"US\""), std::string::npos) << oneFile.out;

  const testing::ProgramRun manyFiles = run(logs_, underLimit("-Sn " + std::to_string(kLowLimit)));

  EXPECT_EQ(manyFiles.out, oneFile.out);
  EXPECT_EQ(manyFiles.err, "");
  EXPECT_EQ(manyFiles.status, 0);
}

TEST_F(DescriptorLimit, LowHardLimitStopsAtTheFirstFileBeyondIt) {
#ifdef __SANITIZE_ADDRESS__
  // With every descriptor taken, the undefined-behaviour checks that come
  // with this build report a bogus vptr fault inside the standard library's
  // shared_ptr on the error path and stop the program: they seem to need a
  // descriptor of their own to inspect memory.
  GTEST_SKIP() << "sanitizer runtime needs descriptors of its own";
#endif
  const testing::ProgramRun result =
      run(logs_, underLimit("-n " + std::to_string(kLowLimit)));  // hard and soft

  // Which file is the first one too many depends on the descriptors the
  // program holds besides the logs; it is one of the first kLowLimit.
  const std::string prefix = "error opening log files: error opening log file: ";
  bool matched = false;
  for (int i = 0; i < kLowLimit && !matched; ++i) {
    matched = result.out == prefix + logs_[i] + ": open " + logs_[i] + ": too many open files\n";
  }
  EXPECT_TRUE(matched) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace geotally
