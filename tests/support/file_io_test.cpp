#include "support/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace geotally {
namespace {

// A stand-in for pread over a text: interrupted before every other call,
// and never more than three bytes at a time.
const std::string kText = "the bytes of a file, read a few at a time";
int gCalls = 0;
ssize_t interruptedRead(int, void* buffer, std::size_t count, off_t offset) {
  if (gCalls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  if (static_cast<std::size_t>(offset) >= kText.size()) return 0;
  const std::size_t n = std::min({count, std::size_t{3}, kText.size() - offset});
  std::memcpy(buffer, kText.data() + offset, n);
  return static_cast<ssize_t>(n);
}
ssize_t failingRead(int, void*, std::size_t, off_t) {
  errno = EIO;
  return -1;
}

TEST(FileIo, ReadAtGoesOnAfterInterruptionsAndShortReadsUntilFullOrTheEnd) {
  std::string buffer(10, '\0');
  EXPECT_EQ(readFullyAt(-1, 4, buffer, interruptedRead), SystemResult(10));
  EXPECT_EQ(buffer, kText.substr(4, 10));
  buffer.assign(100, '\0');
  EXPECT_EQ(readFullyAt(-1, 30, buffer, interruptedRead), SystemResult(kText.size() - 30));
  EXPECT_EQ(readFullyAt(-1, 0, buffer, failingRead), SystemResult(std::unexpected(EIO)));
}

// One answer is taken as it is: a short read is not made up to the buffer,
// and only an interruption is asked again.
TEST(FileIo, ReadOnceAtRetriesOnlyInterruptions) {
  gCalls = 0;
  std::string buffer(10, '\0');
  EXPECT_EQ(readOnceAt(-1, 4, buffer, interruptedRead), SystemResult(3));
  EXPECT_EQ(gCalls, 2);
  EXPECT_EQ(buffer.substr(0, 3), kText.substr(4, 3));
  EXPECT_EQ(readOnceAt(-1, kText.size(), buffer, interruptedRead), SystemResult(0));
  EXPECT_EQ(readOnceAt(-1, 0, buffer, failingRead), SystemResult(std::unexpected(EIO)));
}

// A pipe that holds less than asked for gives what it holds; the read end
// does not block, so a read that waited for more would fail instead.
TEST(FileIo, ReadOnceTakesWhatAPipeHolds) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_TRUE(writeAll(fds[1], std::string_view("abc")).has_value());
  std::string buffer(10, '\0');
  EXPECT_EQ(readOnce(fds[0], buffer), SystemResult(3));
  EXPECT_EQ(buffer.substr(0, 3), "abc");
  EXPECT_EQ(readOnce(fds[0], buffer), SystemResult(std::unexpected(EAGAIN)));
  close(fds[0]);
  close(fds[1]);
}

// Through a pipe that holds far less than is written: every read is
// short, and the write of many parts goes on after each part.
TEST(FileIo, ReadAndWriteAllThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  std::string sent(1 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
  std::thread writer([&] {
    std::string first = sent.substr(0, 1000);
    std::string second = sent.substr(1000);
    iovec parts[] = {{first.data(), first.size()}, {second.data(), second.size()}};
    EXPECT_TRUE(writeAll(fds[1], parts).has_value());
    EXPECT_TRUE(writeAll(fds[1], std::string_view("tail")).has_value());
    close(fds[1]);
  });
  std::string received(sent.size() + 10, '\0');
  const SystemResult got = readFully(fds[0], received);
  writer.join();
  close(fds[0]);
  ASSERT_EQ(got, SystemResult(sent.size() + 4));
  received.resize(*got);
  EXPECT_TRUE(received == sent + "tail");
}

TEST(FileIo, AFailedWriteGivesItsErrno) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writeAll(fd, std::string_view("x")), SystemStatus(std::unexpected(EBADF)));
  close(fd);
}

}  // namespace
}  // namespace geotally
