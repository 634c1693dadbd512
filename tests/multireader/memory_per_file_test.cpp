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

ReadCost readThrough(const std::vector<std::string>& paths) {
  static char buffer[64 * 1024];
  ReadCost cost;
  testing::startCountingAllocations();
  {
    auto reader = NewCombinedLogReader(paths);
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

TEST(CombinedLogReader, OneMoreFileCostsNoBufferOrDecoderOfItsOwn) {
  constexpr int kManyFiles = 200;
  const std::string text = testing::sampleLines(300, 9);
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "gzip files" : "plain files");
    testing::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < kManyFiles; ++i) {
      const std::string name = "access.log." + std::to_string(i);
      paths.push_back(compressed ? dir.write(name + ".gz", testing::gzipMember(text)) : dir.write(name, text));
    }

    const ReadCost one = readThrough({paths.front()});
    const ReadCost many = readThrough(paths);

    EXPECT_EQ(one.streamBytes, text.size());
    EXPECT_EQ(many.streamBytes, kManyFiles * text.size());
    EXPECT_LE(many.allocatedBytes, one.allocatedBytes + (kManyFiles - 1) * kMaxBytesPerFile)
        << "one file: " << one.allocatedBytes << " bytes, " << kManyFiles << " files: " << many.allocatedBytes;
  }
}

}  // namespace
}  // namespace geotally
