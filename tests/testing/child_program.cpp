#include "testing/child_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace geotally::testing {
namespace {

std::string readAndRemove(const std::string& path) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(path);
  return text;
}

void openAs(int fd, const char* path, int flags) {
  const int opened = open(path, flags, 0600);
  if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
  // If fd was closed beforehand, open may return fd itself; closing it then would undo the
  // redirection.
  if (opened != fd) close(opened);
}

}  // namespace

bool useCpus(std::size_t count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  std::size_t taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  return taken == count && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

ChildRun runPrepared(const std::vector<std::string>& arguments,
                     const std::function<void()>& prepare) {
  return runPrepared(GEOTALLY_BINARY, arguments, prepare);
}

ChildRun runPrepared(const std::string& binary, const std::vector<std::string>& arguments,
                     const std::function<void()>& prepare) {
  const std::filesystem::path directory = ::testing::TempDir();
  const std::string pid = std::to_string(getpid());
  const std::string outPath = (directory / "geotally_child_stdout.") += pid;
  const std::string errPath = (directory / "geotally_child_stderr.") += pid;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    openAs(STDIN_FILENO, "/dev/null", O_RDONLY);
    openAs(STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    openAs(STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    prepare();
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  ChildRun run;
  EXPECT_GT(child, 0);
  if (child <= 0) return run;
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = readAndRemove(outPath);
  run.err = readAndRemove(errPath);
  return run;
}

}  // namespace geotally::testing
