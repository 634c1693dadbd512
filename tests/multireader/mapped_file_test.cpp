#include "multireader/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "multireader/fixtures.h"
#include "multireader/multireader.h"

namespace geotally {
namespace {

using testing::StreamContent;
using testing::TempDir;

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

std::unique_ptr<CombinedLogReader> openLog(const std::string& path, MappingLimits mapping) {
  auto reader = NewCombinedLogReader({path}, {.mapping = mapping});
  EXPECT_TRUE(reader) << reader.error().message();
  return reader ? std::move(*reader) : nullptr;
}

// Only a regular file of at least the size asked for is lent; the others
// are read as before, an empty file included, which may still grow or (in
// /proc) give bytes when read.
TEST(MappedFile, LendsOnlyRegularFilesLargeEnough) {
  TempDir dir;
  const std::string small = dir.write("small.log", "a\nb\n");
  const std::string empty = dir.write("empty.log", "");
  struct Case {
    std::string path;
    std::size_t fromBytes;
    bool lends;
  };
  for (const Case& test : {Case{small, 4, true}, Case{small, 5, false}, Case{empty, 1, false},
                           Case{empty, 0, false}, Case{"/dev/null", 0, false}}) {
    std::unique_ptr<CombinedLogReader> reader =
        openLog(test.path, {.fromBytes = test.fromBytes, .judgeAfterWindows = 0});
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(!reader->lend(16).bytes.empty(), test.lends)
        << test.path << " from " << test.fromBytes;
    const std::string content = test.path == small ? "a\nb\n" : "";
    EXPECT_EQ(testing::lendToEnd(*reader, 3).text, content)
        << test.path << " from " << test.fromBytes;
  }
}

// Lent in pieces of any size over windows of any size, then read on where
// lending stopped, the stream is the file byte for byte; no piece is empty
// before the end or larger than asked.
TEST(MappedFile, LentPiecesAcrossWindowsThenReadsAreTheFile) {
  TempDir dir;
  const std::string original = testing::sampleLines(3000, 5);
  const std::string path = dir.write("a.log", original);
  for (std::size_t window : {kPage, 3 * kPage, std::size_t{1} << 20}) {
    for (std::size_t piece : {1, 1000, 5000}) {
      std::unique_ptr<CombinedLogReader> reader =
          openLog(path, {.fromBytes = 1, .windowBytes = window, .judgeAfterWindows = 0});
      ASSERT_NE(reader, nullptr);
      std::string taken;
      while (taken.size() < original.size() / 2) {
        const LentBytes lent = reader->lend(piece);
        ASSERT_FALSE(lent.bytes.empty());
        ASSERT_LE(lent.bytes.size(), piece);
        EXPECT_TRUE(lent.region->intact(lent.bytes));
        taken.append(lent.bytes.data(), lent.bytes.size());
        reader->takeLent(lent.bytes.size());
      }
      const StreamContent rest = testing::readToEnd(*reader, 4096);
      EXPECT_EQ(rest.error, "");
      EXPECT_TRUE(taken + rest.text == original) << "window " << window << ", piece " << piece;
    }
  }
}

// A file whose windows took more faults than allowed is read from there
// on, the stream going on where lending stopped.
TEST(MappedFile, FileMappedInSmallPagesIsReadOnWhereLendingStops) {
  TempDir dir;
  const std::string original = testing::sampleLines(3000, 6);
  const std::string path = dir.write("a.log", original);
  std::unique_ptr<CombinedLogReader> reader = openLog(
      path,
      {.fromBytes = 1, .windowBytes = kPage, .judgeAfterWindows = 2, .mostFaultsPerWindow = 0});
  ASSERT_NE(reader, nullptr);
  std::string lent;
  for (LentBytes piece = reader->lend(1000); !piece.bytes.empty(); piece = reader->lend(1000)) {
    lent.append(piece.bytes.data(), piece.bytes.size());
    reader->takeLent(piece.bytes.size());
  }
  // Ten windows: two before the ones judged, eight judged.
  EXPECT_LE(lent.size(), 10 * kPage);
  const StreamContent rest = testing::readToEnd(*reader, 4096);
  EXPECT_TRUE(lent + rest.text == original);
}

// A file cut at any moment by another thread, while it is lent out of its
// windows and the lent bytes are read: no signal ends the run, and what it
// gives is the start of the file as it was, never a byte it did not hold.
TEST(MappedFile, FileCutWhileLentGivesOnlyItsOwnBytes) {
  TempDir dir;
  const std::string original = testing::sampleLines(60000, 9);  // about 12 MiB
  for (int round = 0; round < 6; ++round) {
    const std::string path = dir.write("cut.log", original);
    std::unique_ptr<CombinedLogReader> reader =
        openLog(path, {.fromBytes = 1, .windowBytes = 4 << 20, .judgeAfterWindows = 0});
    ASSERT_NE(reader, nullptr);
    const std::size_t cutTo = original.size() / 7 * static_cast<std::size_t>(round);
    std::thread cutter([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
      EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(cutTo)), 0);
    });
    const StreamContent content = testing::lendToEnd(*reader, 64 * 1024);
    cutter.join();
    EXPECT_EQ(content.error, "");
    EXPECT_EQ(content.last, ReadStatus::end);
    ASSERT_LE(content.text.size(), original.size());
    EXPECT_TRUE(content.text.size() >= cutTo &&
                original.compare(0, content.text.size(), content.text) == 0)
        << "round " << round << ": " << content.text.size() << " bytes, cut to " << cutTo;
  }
}

// Lent bytes that cannot be checked or read again give the message a read
// of them gives.
TEST(MappedFile, RereadFailureReadsAsAReadFailure) {
  TempDir dir;
  const std::string path = dir.write("a.log", testing::sampleLines(100, 2));
  std::unique_ptr<CombinedLogReader> reader =
      openLog(path, {.fromBytes = 1, .judgeAfterWindows = 0});
  ASSERT_NE(reader, nullptr);
  const LentBytes lent = reader->lend(100);
  ASSERT_FALSE(lent.bytes.empty());
  testing::closeDescriptorOf(path);

  EXPECT_FALSE(lent.region->intact(lent.bytes));
  std::string into(lent.bytes.size(), '\0');
  const ReadResult again = lent.region->reread(lent.bytes, into);
  EXPECT_EQ(again.status, ReadStatus::failed);
  EXPECT_EQ(again.error->message(),
            "error reading log file: " + path + ": read " + path + ": bad file descriptor");
}

}  // namespace
}  // namespace geotally
