/*
 * Reads files and standard input to their end and compares every byte, then checks the exact
 * messages for paths that cannot be read.
 */
#include "support/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

// More than one read's worth, with bytes that text functions stop at.
std::string manyBytes() {
  std::string bytes;
  // The values run from 0 to 250, zero bytes and newlines among them. The period of 251 does not
  // divide a power of two, so a block read twice or put in the wrong place would show.
  for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>(i % 251);
  return bytes;
}

TEST(ReadWholeFile, ReadsEveryByte) {
  const testing::TempDir dir;
  const std::string bytes = manyBytes();
  for (const std::string& content : {bytes, std::string()}) {
    const Result<std::string> read = readWholeFile(dir.write("file", content));
    ASSERT_TRUE(read) << read.error().message();
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 200,000 bytes.
    EXPECT_TRUE(*read == content) << read->size() << " bytes read of " << content.size();
  }
}

TEST(ReadWholeFile, FailuresNameTheOperationAndThePath) {
  const testing::TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  };
  // A directory can be opened for reading, and only the read fails, so the two cases name
  // different operations.
  const std::vector<Case> cases = {
      {dir.path("missing"), "open " + dir.path("missing") + ": no such file or directory"},
      {dir.path(""), "read " + dir.path("") + ": is a directory"},
  };
  for (const Case& c : cases) {
    const Result<std::string> read = readWholeFile(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(ReadStandardInput, ReadsAPipeToItsEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int savedInput = ::dup(STDIN_FILENO);
  ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  ::close(ends[0]);
  const std::string bytes = manyBytes();
  // The bytes are more than a pipe usually holds, so the write waits for the reader and needs its
  // own thread. Closing the write end is what lets the reader see the end.
  std::thread writer([&] {
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
  });
  const Result<std::string> read = readStandardInput();
  writer.join();
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  // Checked only after the writer is joined and standard input is put back, since a failed ASSERT
  // leaves the test at once.
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(*read == bytes) << read->size() << " bytes read of " << bytes.size();
}

}  // namespace
}  // namespace geotally
