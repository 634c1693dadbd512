#include "support/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const testing::TempDir& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory.path(""))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The new file gets the mode of any new file, whatever the old one had.
TEST(ReplaceFile, ReplacesWithAFileOfTheUsualMode) {
  const testing::TempDir directory;
  const std::string path = directory.write("out.bin", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const mode_t before = ::umask(022);
  const Status replaced = replaceFile(path, "new");
  ::umask(before);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(contentsOf(path), "new");
  struct stat status;
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{"out.bin"});

  const Status created = replaceFile(directory.path("fresh.bin"), "");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"fresh.bin", "out.bin"}));
}

TEST(ReplaceFile, FailureLeavesTheOldFileAndNoOther) {
  const testing::TempDir directory;
  // A directory in the way: the rename fails after the new file is written.
  const std::string path = directory.path("taken");
  std::filesystem::create_directory(path);
  directory.write("taken/inside", "x");
  const Status replaced = replaceFile(path, "new");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().message().starts_with("rename " + path + ".tmp-"))
      << replaced.error().message();
  EXPECT_TRUE(replaced.error().message().ends_with(" to " + path + ": is a directory"))
      << replaced.error().message();
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{"taken"});

  const std::string nowhere = directory.path("missing/out.bin");
  const Status unwritable = replaceFile(nowhere, "new");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_TRUE(unwritable.error().message().ends_with(": no such file or directory"))
      << unwritable.error().message();
}

// A signal to stop that comes while the file is written stops the rename.
TEST(ReplaceFile, TerminationSignalKeepsTheOldFile) {
  const testing::TempDir directory;
  const std::string path = directory.write("out.bin", "old");
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, &before), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);  // held back until it is taken below

  const Status replaced = replaceFile(path, "new");

  int taken = 0;
  EXPECT_EQ(sigwait(&terminate, &taken), 0);
  EXPECT_EQ(taken, SIGTERM);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(), "interrupted");
  EXPECT_EQ(contentsOf(path), "old");
  EXPECT_EQ(namesIn(directory), std::vector<std::string>{"out.bin"});
}

// A signal to stop that lands on any thread while the file is written, one
// that holds it blocked or one that does nothing about it, removes the file
// beside and ends the process by that signal.
TEST(ReplaceFile, SignalOnAnyThreadRemovesTheFileBeside) {
  enum class Blocked { nowhere, inTheWriter };
  for (const Blocked blocked : {Blocked::nowhere, Blocked::inTheWriter}) {
    const testing::TempDir directory;
    const std::string path = directory.write("out.bin", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A thread that only waits, started with the signals open.
      std::thread idle([] { ::pause(); });
      if (blocked == Blocked::inTheWriter) {
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
      }
      Result<std::unique_ptr<FileReplacement>> replacement = FileReplacement::begin(path);
      if (!replacement || !(*replacement)->write("part of it")) _exit(2);
      ::kill(::getpid(), SIGTERM);  // to the process: whichever thread has it open
      ::sleep(10);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(contentsOf(path), "old");
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"out.bin"});
  }
}

// An ignored signal stays ignored, and the handlers are put back after.
TEST(ReplaceFile, LeavesTheSignalsAsItFoundThem) {
  const testing::TempDir directory;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
  Result<std::unique_ptr<FileReplacement>> replacement =
      FileReplacement::begin(directory.path("out.bin"));
  ASSERT_TRUE(replacement.has_value());
  struct sigaction during {};
  sigaction(SIGHUP, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  sigaction(SIGTERM, nullptr, &during);
  EXPECT_NE(during.sa_handler, SIG_DFL);
  ASSERT_TRUE((*replacement)->commit().has_value());
  replacement->reset();
  sigaction(SIGTERM, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_DFL);
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace geotally
