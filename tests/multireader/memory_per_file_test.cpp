// What one more log file costs in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multireader/allocation_counter.h"
#include "multireader/fixtures.h"
#include "multireader/multireader.h"

namespace geotally {
namespace {

// Every byte allocated, freed or not, from opening the files to closing them
// after reading them through; and how many bytes the stream gave.
struct ReadCost {
  std::size_t allocatedBytes = 0;
  std::size_t streamBytes = 0;
};

ReadCost readThrough(const std::vector<std::string>& paths, std::size_t decodeThreads) {
  static char buffer[64 * 1024];
  ReadCost cost;
  testing::startCountingAllocations();
  {
    auto reader = NewCombinedLogReader(paths, {.decodeThreads = decodeThreads});
    EXPECT_TRUE(reader);
    if (reader) {
      ReadResult result;
      do {
        result = (*reader)->Read(buffer);
        cost.streamBytes += result.count;
      } while (result.status == ReadStatus::ok);
      EXPECT_EQ(result.status, ReadStatus::end);
      EXPECT_TRUE((*reader)->Close());
    }
  }
  cost.allocatedBytes = testing::stopCountingAllocations();
  return cost;
}

// A file may cost its own bookkeeping (its path, its reader), a few hundred
// bytes; a decoder or a read buffer of its own would cost far more.
constexpr std::size_t kMaxBytesPerFile = 1024;

// Decoded ahead, the blocks and the threads' workspaces are made for the
// files within reach at once, so a few files cost as much as many; one thread
// keeps the count of workspaces the same from run to run.
TEST(CombinedLogReader, OneMoreFileCostsNoBufferOrDecoderOfItsOwn) {
  constexpr int kManyFiles = 200;
  constexpr int kFewFiles = 8;
  const std::string text = testing::sampleLines(300, 9);
  for (const auto& [compressed, decodeThreads] :
       {std::pair{false, 0}, std::pair{true, 0}, std::pair{true, 1}}) {
    SCOPED_TRACE(std::string(compressed ? "gzip files" : "plain files") +
                 (decodeThreads > 0 ? ", decoded ahead" : ""));
    testing::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < kManyFiles; ++i) {
      const std::string name = "access.log." + std::to_string(i);
      paths.push_back(compressed ? dir.write(name + ".gz", testing::gzipMember(text))
                                 : dir.write(name, text));
    }

    const ReadCost few = readThrough({paths.begin(), paths.begin() + kFewFiles}, decodeThreads);
    const ReadCost many = readThrough(paths, decodeThreads);

    EXPECT_EQ(few.streamBytes, kFewFiles * text.size());
    EXPECT_EQ(many.streamBytes, kManyFiles * text.size());
    EXPECT_LE(many.allocatedBytes, few.allocatedBytes + (kManyFiles - kFewFiles) * kMaxBytesPerFile)
        << kFewFiles << " files: " << few.allocatedBytes << " bytes, " << kManyFiles
        << " files: " << many.allocatedBytes;
  }
}

}  // namespace
}  // namespace geotally
