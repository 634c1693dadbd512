#include "geodb/block_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::TempDir;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

BlockCache openCache(const std::string& path, std::size_t blocks) {
  Result<PositionalFile> file = PositionalFile::open(path);
  EXPECT_TRUE(file.has_value()) << file.error().message();
  return BlockCache(std::move(*file), blocks);
}

// Every cache size must read exactly what the file holds, and fail with "EOF"
// wherever the file ends before the requested bytes do, also inside the
// file's last block and after evictions.
TEST(BlockCache, ReadsLikeTheFile) {
  constexpr std::size_t blockSize = BlockCache::kBlockSize;
  struct Read {
    std::uint64_t offset;
    std::size_t size;
    bool succeeds;
  };
  const Read reads[] = {
      {0, 10, true},
      {blockSize - 6, 12, true},  // across a block boundary
      {2 * blockSize + 5, 100, true},
      {0, 3, true},      // block 0 again, after the slot may have been reused
      {9990, 10, true},  // up to the very end
      {9999, 1, true},
      {9999, 2, false},  // one byte past the end, inside the last block
      {9000, 1500, false},
      {10000, 0, true},
      {10000, 1, false},
      {3 * blockSize, 1, false},  // the first block wholly past the end
      {std::uint64_t{1} << 40, 4, false},
      {~std::uint64_t{0} - 2, 4, false},
      {blockSize - 1, 2, true},
  };
  const std::string contents = pattern(10000);
  const TempDir directory;
  const std::string path = directory.write("data", contents);
  for (std::size_t blocks : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
    for (const bool loadWhole : {false, true}) {
      BlockCache cache = openCache(path, blocks);
      if (loadWhole) {
        ASSERT_TRUE(cache.loadWholeFile().has_value());
        // The file's three blocks fit only in the largest cache.
        EXPECT_EQ(cache.holdsWholeFile(), blocks == 4096) << "blocks " << blocks;
      }
      for (const Read& read : reads) {
        std::vector<char> buffer(read.size);
        const Status status = cache.Read(read.offset, buffer);
        const std::string where = "blocks " + std::to_string(blocks) +
                                  (loadWhole ? ", whole" : "") + ", read " +
                                  std::to_string(read.size) + " at " + std::to_string(read.offset);
        ASSERT_EQ(status.has_value(), read.succeeds) << where;
        if (status) {
          EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
                    contents.substr(read.offset, read.size))
              << where;
        } else {
          EXPECT_EQ(status.error().message(), "EOF") << where;
        }
      }
    }
  }
}

TEST(BlockCache, FileEndingOnABlockBoundary) {
  const std::string contents = pattern(2 * BlockCache::kBlockSize);
  const TempDir directory;
  BlockCache cache = openCache(directory.write("data", contents), 8);
  char bytes[2];
  ASSERT_TRUE(cache.Read(contents.size() - 2, bytes));
  EXPECT_EQ(std::string(bytes, 2), contents.substr(contents.size() - 2));
  EXPECT_FALSE(cache.Read(contents.size() - 1, bytes));
  EXPECT_FALSE(cache.Read(contents.size(), bytes));
}

// A failed read keeps nothing: the next read of the same block asks the
// system again and fails the same way.
TEST(BlockCache, SystemErrorsAreNotKept) {
  const std::string directory = "/";
  BlockCache cache = openCache(directory, 4);
  for (int attempt = 0; attempt < 2; ++attempt) {
    char byte;
    const Status status = cache.Read(0, {&byte, 1});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "read /: is a directory");
  }
}

}  // namespace
}  // namespace geotally
