// A save interrupted by a signal to stop, as an operator or a service
// manager sends it, ends the run at once and leaves the old tally whole and
// nothing beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace geotally {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool temporaryIn(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

// Starts geotally with the ending signals at their defaults, whatever the
// test runner left them at, and its output to /dev/null.
pid_t start(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(GEOTALLY_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  EXPECT_EQ(posix_spawn(&child, GEOTALLY_BINARY, &files, &attributes, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  return child;
}

TEST(InterruptedSave, LeavesTheOldTallyAndNoFileBesideIt) {
  const testing::TempDir dir;
  const std::string database = dir.write(
      "countries.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                           "10.0.0.0,10.127.255.255,US\n10.128.0.0,10.255.255.255,DE\n")));
  // Enough distinct addresses that the save takes a while to write.
  std::string log;
  for (int i = 0; i < 600000; ++i) {
    log += testing::logLine("10." + std::to_string(i >> 16 & 255) + "." +
                                std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255),
                            "100");
  }
  const std::string logPath = dir.write("a.log", log);
  const std::string tallyDir = dir.path("tallies");
  std::filesystem::create_directory(tallyDir);
  const std::string tally = tallyDir + "/day.tally";
  const std::vector<std::string> arguments = {database, "--date-from=2026-11-01T00:00:00",
                                              "--log-file=" + logPath, "--save-tally=" + tally};
  pid_t first = start(arguments);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string old = readFile(tally);

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // The signal comes as soon as the file beside appears, while the save is
    // being written; a run that finished first is tried again.
    int interrupted = 0;
    for (int attempt = 0; attempt < 10 && interrupted < 2; ++attempt) {
      const pid_t child = start(arguments);
      while (!temporaryIn(tallyDir) && waitpid(child, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::kill(child, signal);
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal);
        ++interrupted;
      }
      EXPECT_FALSE(temporaryIn(tallyDir)) << "signal " << signal << ", attempt " << attempt;
      EXPECT_EQ(readFile(tally), old);
    }
    EXPECT_EQ(interrupted, 2) << "signal " << signal;
  }
}

}  // namespace
}  // namespace geotally
