#include "testing/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

// Handed to the child, which thus sees the test's environment, including variables set during the
// test.
extern char** environ;

namespace geotally::testing {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& launcher) {
  ProgramLaunch launch;
  launch.binary = GEOTALLY_BINARY;
  launch.arguments = arguments;
  launch.launcher = launcher;
  return runProgram(launch);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramLaunch launch;
  launch.binary = program;
  launch.arguments = arguments;
  return runProgram(launch);
}

ProgramRun runProgram(const ProgramLaunch& launch) {
  // Named after this process, so that test programs running at once do not
  // share the files.
  const std::filesystem::path directory = ::testing::TempDir();
  const std::string pid = std::to_string(getpid());
  const std::string outPath = launch.outputPath.empty()
                                  ? std::string((directory / "geotally_stdout.") += pid)
                                  : launch.outputPath;
  const std::string errPath = (directory / "geotally_stderr.") += pid;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, launch.inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& word : launch.launcher) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(launch.binary.c_str()));
  for (const std::string& argument : launch.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  ProgramRun run;
  pid_t child = 0;
  const char* const program = argv.front();
  const int spawnError = posix_spawn(&child, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawnError, 0) << program;
  if (spawnError != 0) return run;
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (launch.outputPath.empty()) {
    run.out = readFile(outPath);
    std::filesystem::remove(outPath);
  }
  run.err = readFile(errPath);
  std::filesystem::remove(errPath);
  return run;
}

}  // namespace geotally::testing
