// Runs the built program with standard error on a pseudo-terminal, as
// someone at a shell sees it: the progress line while it reads, erased
// before the summary, and standard output untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "main/fixture_logs.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

struct TerminalRun {
  std::string out;       // standard output, a file
  std::string terminal;  // all the terminal got, byte for byte
  int status = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs geotally with standard error on a terminal in raw mode, so that its
// bytes arrive as written, and `whileRunning` in the test meanwhile.
TerminalRun runOnTerminal(const std::vector<std::string>& arguments, const std::string& outPath,
                          const std::function<void()>& whileRunning) {
  TerminalRun run;
  int master = -1;
  int terminal = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &terminal, nullptr, &raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  std::vector<char*> argv{const_cast<char*>(GEOTALLY_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(terminal, 2) < 0) {
      _exit(126);
    }
    close(master);
    execv(GEOTALLY_BINARY, argv.data());
    _exit(127);
  }
  close(terminal);
  // Read all along, so that the program never waits on a full terminal.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(master, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) run.terminal.append(buffer, static_cast<std::size_t>(got));
    }
  });
  whileRunning();
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  reader.join();  // the terminal reads as closed once the program is gone
  close(master);
  run.out = readFile(outPath);
  return run;
}

// Opens the FIFO for writing once the program has opened it for reading.
int openWhenRead(const std::string& fifo) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(OnATerminal, ProgressWhileReadingIsErasedBeforeTheSummary) {
  testing::TempDir dir;
  const std::string databasePath = testing::writeUsDatabase(dir);
  const std::string time = "12/Nov/2026:08:00:00 +0100";
  const std::string plain = dir.write("a.log", testing::combinedLine("192.0.2.1", time, "100") +
                                                   testing::combinedLine("192.0.2.2", time, "-"));
  const std::string fifo = dir.path("b.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // The second log arrives in two parts with a pause between them, long
  // enough for the progress line to be drawn while the run waits.
  const TerminalRun run = runOnTerminal(
      {databasePath, "--log-file=" + plain, "--log-file=" + fifo,
       "--date-from=2026-11-01T00:00:00"},
      dir.path("out"), [&] {
        const int fd = openWhenRead(fifo);
        ASSERT_GE(fd, 0);
        const std::string first = testing::combinedLine("192.0.2.3", time, "5");
        const std::string second = testing::combinedLine("192.0.2.4", time, "7");
        EXPECT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
        close(fd);
      });

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\n  \"US\": {\n    \"Traffic\": 112,\n    \"Visits\": 3,\n"
            "    \"UniqueVisits\": 3\n  }\n}\n");
  const std::string erase = "\r\x1b[K";
  EXPECT_NE(run.terminal.find(erase + "geotally: 1/2 files, "), std::string::npos) << run.terminal;
  // The last erase leaves the line clean, and only the summary follows.
  const std::size_t lastErase = run.terminal.rfind(erase);
  ASSERT_NE(lastErase, std::string::npos);
  const std::string after = run.terminal.substr(lastErase + erase.size());
  EXPECT_TRUE(after.starts_with("geotally: read 4 lines from 2 files; counted 3\n")) << after;
  EXPECT_EQ(after.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace geotally
