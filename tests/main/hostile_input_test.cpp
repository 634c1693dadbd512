// Runs of the built program on input that other programs are still writing,
// that is not a regular file, that is cut short or that never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "tally/tally_format.h"
#include "testing/child_program.h"
#include "testing/program_run.h"
#include "testing/tally_damage.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::ChildRun;
using testing::ProgramRun;
using testing::runPrepared;
using testing::runProgram;

std::string logLine(std::uint32_t number, std::string_view bytes = "1") {
  std::string line = "10.";
  for (int shift : {16, 8, 0}) {
    line += std::to_string(number >> shift & 0xff);
    line += shift != 0 ? "." : " - - [12/Nov/2026:08:00:00 +0100] \"GET / HTTP/1.1\" 200 ";
  }
  line += bytes;
  line += " \"-\" \"agent\"\n";
  return line;
}

// Lines first to first + count - 1, each from an address of its own.
std::string logLines(std::uint32_t first, std::uint32_t count) {
  std::string text;
  for (std::uint32_t i = first; i < first + count; ++i) text += logLine(i);
  return text;
}

std::string report(std::int64_t traffic, std::int64_t visits, std::int64_t unique) {
  return "{\n  \"ZZ\": {\n    \"Traffic\": " + std::to_string(traffic) +
         ",\n    \"Visits\": " + std::to_string(visits) +
         ",\n    \"UniqueVisits\": " + std::to_string(unique) + "\n  }\n}\n";
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    ASSERT_GT(written, 0) << std::strerror(errno);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

class HostileInput : public ::testing::Test {
 protected:
  HostileInput() {
    // Every address is in "ZZ".
    const Result<makegeodb::Database> database =
        makegeodb::countryDatabaseFromCsv("0.0.0.0,255.255.255.255,ZZ\n");
    databaseBytes_ = *makegeodb::encodeDatabase(*database);
    database_ = dir_.write("countries.bin", databaseBytes_);
  }

  std::vector<std::string> arguments(const std::vector<std::string>& logs) const {
    std::vector<std::string> all = {database_};
    for (const std::string& log : logs) all.push_back("--log-file=" + log);
    all.push_back("--date-from=2026-11-01T00:00:00");
    return all;
  }

  testing::TempDir dir_;
  std::string databaseBytes_;
  std::string database_;
};

TEST_F(HostileInput, DatabaseCutShortIsRefusedBeforeAnyLogIsOpened) {
  // The IPv6 table is the last one in the file.
  const auto word = [&](std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, databaseBytes_.data() + offset, 4);
    return std::uint64_t{value};
  };
  const std::uint64_t needed = word(17) - 1 + word(13) * 20;
  const std::string cut = dir_.write("cut.bin", databaseBytes_.substr(0, needed - 1));
  const ProgramRun run = runProgram({cut, "--log-file=" + dir_.path("missing.log")});
  EXPECT_EQ(run.out,
            "cannot create log parser: error opening IP2Location database: database file is "
            "truncated: its tables and indexes need " +
                std::to_string(needed) + " bytes, the file has " + std::to_string(needed - 1) +
                "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

// The longest line allowed and one byte more are tried with a smaller limit
// in the pipeline's tests; this is the real limit, once. The line comes from
// the second file, which the message names.
TEST_F(HostileInput, EndlessLineEndsTheRun) {
  const ProgramRun run = runProgram(arguments({dir_.write("a.log", logLine(1)), "/dev/zero"}));
  EXPECT_EQ(run.out,
            "error parsing log files: error reading log file: /dev/zero: line longer than "
            "268435456 bytes\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more address space than any limit
#else
constexpr bool kSanitized = false;
#endif

TEST_F(HostileInput, MemoryRunningOutEndsTheRunWithAMessage) {
  if (kSanitized) GTEST_SKIP() << "address space limits do not work with sanitizers";
  // Room to start and to read ordinary logs, but not for the endless line.
  const ChildRun run = runPrepared(arguments({"/dev/zero"}), [] {
    const rlimit limit = {256 << 20, 256 << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
  });
  EXPECT_EQ(run.out, "error parsing log files: cannot allocate memory\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

// A memory cgroup of its own with a limit, for a child to join, removed at
// the end; none where the system gives none (not root, no memory
// controller, cgroups read-only).
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t limit) {
    const std::string name = "geotally-test-" + std::to_string(getpid());
    if (std::filesystem::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
      make("/sys/fs/cgroup/memory/" + name, "memory.limit_in_bytes", limit);
    } else if (std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) {
      static_cast<void>(writeTo("/sys/fs/cgroup/cgroup.subtree_control", "+memory"));
      make("/sys/fs/cgroup/" + name, "memory.max", limit);
    }
  }
  ~MemoryCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  bool made() const { return limited_; }
  // The file a process joins the group through.
  std::string procs() const { return path_ + "/cgroup.procs"; }

 private:
  static bool writeTo(const std::string& file, const std::string& text) {
    const int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
  }
  void make(const std::string& path, const std::string& limitFile, std::uint64_t limit) {
    if (mkdir(path.c_str(), 0755) != 0) return;
    path_ = path;
    limited_ = writeTo(path + "/" + limitFile, std::to_string(limit));
  }

  std::string path_;
  bool limited_ = false;
};

// Under a cgroup's memory limit (a container, systemd's MemoryMax=) a run
// that needs more ends with the message, where the kernel would kill it.
TEST_F(HostileInput, CgroupMemoryLimitEndsTheRunWithAMessage) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory fills a small limit";
  const MemoryCgroup cgroup(96 << 20);
  if (!cgroup.made()) GTEST_SKIP() << "this system lets the test make no memory cgroup";
  // About 130 MiB at its peak without a limit.
  const std::string log = dir_.write("many.log", logLines(0, 1500000));
  const std::string procs = cgroup.procs();
  const ChildRun run = runPrepared(arguments({log}), [&] {
    const int fd = open(procs.c_str(), O_WRONLY);
    const std::string pid = std::to_string(getpid());
    if (fd < 0 || write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) _exit(120);
    close(fd);
  });
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, "error parsing log files: cannot allocate memory\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

// Tables reserve address space to grow into; where the address space is
// limited, they make do without, and a run over many addresses still gives
// the right report.
TEST_F(HostileInput, LimitedAddressSpaceStillGivesTheReport) {
  if (kSanitized) GTEST_SKIP() << "address space limits do not work with sanitizers";
  const std::string log = dir_.write("many.log", logLines(0, 400000));
  const ChildRun run = runPrepared(arguments({log}), [] {
    const rlimit limit = {256 << 20, 256 << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
  });
  EXPECT_EQ(run.out, report(400000, 400000, 400000));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// A sparse file claims as much as it likes: a block of texts that claims
// half a gigabyte is checked before anything is allocated for it, and a
// header that claims millions of runs keeps none of those it cannot hold.
TEST_F(HostileInput, HugeClaimsOfASparseTallyAllocateNothing) {
  if (kSanitized) GTEST_SKIP() << "address space limits do not work with sanitizers";
  const std::string good = dir_.path("good.tally");
  std::vector<std::string> save = arguments({dir_.write(
      "a.log",
      logLine(1) +
          "- - - [12/Nov/2026:08:00:00 +0100] \"GET / HTTP/1.1\" 200 2 \"-\" \"agent\"\n")});
  save.push_back("--save-tally=" + good);
  ASSERT_EQ(runProgram(save).status, 0);
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t header = testing::headerSize(bytes);
  // The second block holds the texts: its payload size is claimed 512 MiB.
  const std::size_t texts = header + tallyFormat::kBlockHeadSize +
                            getFixed(bytes.data() + header + 6, 4) + tallyFormat::kChecksumSize;
  ASSERT_EQ(bytes[texts + 1], 3);
  const auto claim = [](std::string tally, std::size_t at, std::uint64_t value) {
    std::string field;
    putFixed(field, value, 4);
    return tally.replace(at, 4, field);
  };
  // The run count follows the version text.
  const std::size_t runCount = 78 + static_cast<unsigned char>(bytes[77]);
  const std::uint64_t sparseSize = (std::uint64_t{1} << 29) + (1 << 20);
  for (const auto& [name, content, message] :
       {std::tuple{"huge.tally", claim(bytes, texts + 6, std::uint64_t{1} << 29),
                   std::string("block 2: checksum mismatch")},
        std::tuple{"list.tally", claim(bytes, runCount, 10'000'000),
                   std::string("header: checksum mismatch")}}) {
    SCOPED_TRACE(name);
    const std::string path = dir_.write(name, content);
    std::filesystem::resize_file(path, sparseSize);
    const ChildRun run = runPrepared({database_, "--add-tally=" + path}, [] {
      const rlimit limit = {256 << 20, 256 << 20};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
    });
    EXPECT_EQ(run.out, "error reading tally: read " + path + ": " + message + "\n");
    EXPECT_EQ(run.status, 1);
  }
}

// A FIFO as a log, and standard input as /dev/stdin, as a shell hands over
// the output of another program.
TEST_F(HostileInput, PipesAreReadLikeFiles) {
  const std::string fifo = dir_.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = logLines(0, 50000);
  // The writer waits for a reader for a while only, and a reader that goes
  // away fails its writes, so that a failing run cannot hang the test.
  signal(SIGPIPE, SIG_IGN);
  const auto feed = [&] {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "no reader came";
    ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);
    writeAll(fd, text);
    close(fd);
  };
  {
    std::thread writer(feed);
    const ProgramRun run = runProgram(arguments({fifo}));
    writer.join();
    EXPECT_EQ(run.out, report(50000, 50000, 50000));
    EXPECT_EQ(run.status, 0);
  }
  {
    std::thread writer(feed);
    const ChildRun run = runPrepared(arguments({"/dev/stdin"}), [&] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(120);
      close(fd);
    });
    writer.join();
    EXPECT_EQ(run.out, report(50000, 50000, 50000));
    EXPECT_EQ(run.status, 0);
  }
}

// The figures of a log that changes under the reader: every address is in
// one line only, so a line counted twice would show as more visits than
// distinct addresses; each line sends 1 byte.
void expectNothingCountedTwice(const ProgramRun& run, std::int64_t linesWritten) {
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::size_t zz = run.out.find("\"ZZ\": {");
  if (zz == std::string::npos) {
    EXPECT_EQ(run.out, "{}\n");
    return;
  }
  const auto figure = [&](const std::string& name) {
    const std::size_t at = run.out.find("\"" + name + "\": ", zz);
    EXPECT_NE(at, std::string::npos) << name;
    return at == std::string::npos ? -1 : std::stoll(run.out.substr(at + name.size() + 4));
  };
  const std::int64_t traffic = figure("Traffic");
  const std::int64_t visits = figure("Visits");
  EXPECT_EQ(traffic, visits) << run.out;
  EXPECT_EQ(visits, figure("UniqueVisits")) << run.out;
  EXPECT_LE(visits, linesWritten) << run.out;
}

TEST_F(HostileInput, LogGrowingWhileReadCountsEachLineOnce) {
  const std::string log = dir_.write("growing.log", logLines(0, 200000));
  std::atomic<bool> done = false;
  std::int64_t written = 200000;
  std::thread writer([&] {
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    for (std::uint32_t first = 200000; !done && first < 2000000; first += 1000) {
      writeAll(fd, logLines(first, 1000));
      written += 1000;
    }
    close(fd);
  });
  const ProgramRun run = runProgram(arguments({log}));
  done = true;
  writer.join();
  expectNothingCountedTwice(run, written);
}

// logrotate's copytruncate: the file is emptied under the reader and the
// writer carries on from its start.
TEST_F(HostileInput, LogTruncatedWhileReadCountsEachLineOnce) {
  const std::string log = dir_.write("rotated.log", logLines(0, 300000));
  std::int64_t written = 300000;
  std::thread writer([&] {
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_EQ(ftruncate(fd, 0), 0);
      const std::uint32_t first = 1000000 + round * 5000;
      writeAll(fd, logLines(first, 5000));
      written += 5000;
    }
    close(fd);
  });
  const ProgramRun run = runProgram(arguments({log}));
  writer.join();
  expectNothingCountedTwice(run, written);
}

// Root reads anything and may start any number of threads, so a privileged
// test run gives privilege up in the child, which then needs to reach the
// program, the database and the logs. The build tree may lie under a
// directory only its owner enters (a clone in /root), so the child runs a
// copy of the program in the test's own directory.
class UnprivilegedRun : public HostileInput {
 protected:
  // The child's own exit statuses for what it could not set up.
  static constexpr int kNoUnprivilegedUser = 120;
  static constexpr int kNoThreadLimit = 121;
  static constexpr int kProgramOutOfReach = 122;

  UnprivilegedRun() {
    std::filesystem::permissions(dir_.path(""), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::others_exec |
                                                    std::filesystem::perms::group_exec);
    EXPECT_EQ(chmod(database_.c_str(), 0644), 0);
    std::filesystem::copy_file(GEOTALLY_BINARY, program_);
    EXPECT_EQ(chmod(program_.c_str(), 0755), 0);
  }

  ChildRun runUnprivileged(
      const std::vector<std::string>& arguments, const std::function<void()>& limit = [] {}) const {
    return runPrepared(program_, arguments, [this, &limit] {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kNoUnprivilegedUser);
      if (access(program_.c_str(), X_OK) != 0) _exit(kProgramOutOfReach);
      limit();
    });
  }

  // Why a child that could not be set up tells nothing, if it could not.
  static std::optional<std::string> setupFailure(const ChildRun& run) {
    if (run.status == kNoUnprivilegedUser) return "cannot run the child unprivileged";
    if (run.status == kProgramOutOfReach) {
      return "uid 65534 cannot reach the temporary directory " +
             std::filesystem::temp_directory_path().string() + "; set TMPDIR to one it can";
    }
    return std::nullopt;
  }

  std::string program_ = dir_.path("geotally");
};

TEST_F(UnprivilegedRun, ThreadThatCannotStartEndsTheRun) {
  if (kSanitized) GTEST_SKIP() << "the leak checker needs a thread of its own at exit";
  const std::string log = dir_.write("a.log", logLine(1));
  ASSERT_EQ(chmod(log.c_str(), 0644), 0);
  const ChildRun run = runUnprivileged(arguments({log}), [] {
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(kNoThreadLimit);
  });
  if (const std::optional<std::string> why = setupFailure(run)) GTEST_SKIP() << *why;
  if (run.status == kNoThreadLimit) GTEST_SKIP() << "cannot limit the child's threads";
  EXPECT_EQ(run.out,
            "error parsing log files: cannot start thread: resource temporarily unavailable\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

// Adding up tallies, and saving the sum, needs no thread but the main one:
// without any other, a run gives the report of a run with many, and the
// same tally.
TEST_F(UnprivilegedRun, ThreadsThatCannotStartLeaveATallyRunToOneThread) {
  if (kSanitized) GTEST_SKIP() << "the leak checker needs a thread of its own at exit";
  std::vector<std::string> tallies;
  for (std::uint32_t t = 0; t < 2; ++t) {
    const std::string name = "t" + std::to_string(t);
    const std::string log = dir_.write(name + ".log", logLines(t * 500000, 200000));
    tallies.push_back(dir_.path(name + ".tally"));
    std::vector<std::string> save = arguments({log});
    save.push_back("--save-tally=" + tallies.back());
    ASSERT_EQ(runProgram(save).status, 0);
    ASSERT_EQ(chmod(tallies.back().c_str(), 0644), 0);
  }
  std::vector<std::string> merge = {database_, "--add-tally=" + tallies[0],
                                    "--add-tally=" + tallies[1]};
  const ProgramRun free = runProgram(merge);
  ASSERT_EQ(free.status, 0) << free.out;
  // A folder the unprivileged child may write in.
  const std::string out = dir_.path("out");
  std::filesystem::create_directory(out);
  std::filesystem::permissions(out, std::filesystem::perms::all);
  merge.push_back("--save-tally=" + out + "/sum.tally");
  const ChildRun run = runUnprivileged(merge, [] {
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(kNoThreadLimit);
  });
  if (const std::optional<std::string> why = setupFailure(run)) GTEST_SKIP() << *why;
  if (run.status == kNoThreadLimit) GTEST_SKIP() << "cannot limit the child's threads";
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, free.out);
  const ProgramRun again = runProgram({database_, "--add-tally=" + out + "/sum.tally"});
  EXPECT_EQ(again.out, free.out);
}

TEST_F(UnprivilegedRun, UnreadableLogGivesTheOpenFailure) {
  const std::string log = dir_.write("secret.log", logLine(1));
  ASSERT_EQ(chmod(log.c_str(), 0), 0);
  const ChildRun run = runUnprivileged(arguments({log}));
  if (const std::optional<std::string> why = setupFailure(run)) GTEST_SKIP() << *why;
  EXPECT_EQ(run.out, "error opening log files: error opening log file: " + log + ": open " + log +
                         ": permission denied\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace geotally
