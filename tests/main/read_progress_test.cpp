#include "main/read_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

// Hands out scripted blocks, each said to come from a given file, as the
// combined reader does.
class ScriptedStream : public ByteStream {
 public:
  struct Block {
    std::string path;
    std::size_t bytes;
  };
  explicit ScriptedStream(std::vector<Block> blocks) : blocks_(std::move(blocks)) {}

  // The path changes together with the block handed out, so currentPath() names the file of the
  // latest read and keeps the last name at the end. The buffer's contents are left alone, as the
  // counts are what matters here.
  ReadResult Read(std::span<char> buffer) override {
    if (next_ == blocks_.size()) return {0, ReadStatus::end, std::nullopt};
    path_ = blocks_[next_].path;
    const std::size_t count = blocks_[next_++].bytes;
    EXPECT_LE(count, buffer.size());
    return {count, ReadStatus::ok, std::nullopt};
  }
  std::string_view currentPath() const override { return path_; }

 private:
  std::vector<Block> blocks_;
  std::size_t next_ = 0;
  std::string path_;
};

struct Expected {
  std::uint64_t bytesRead;
  std::size_t filesDone;
  std::uint64_t position;
};

void readAll(ProgressStream& stream, const std::vector<Expected>& afterEachRead) {
  std::vector<char> buffer(100);
  for (const Expected& expected : afterEachRead) {
    (void)stream.Read(buffer);
    const ReadProgress progress = stream.progress();
    EXPECT_EQ(progress.bytesRead, expected.bytesRead);
    EXPECT_EQ(progress.filesDone, expected.filesDone);
    EXPECT_EQ(progress.position, expected.position);
  }
}

TEST(ProgressStream, FollowsFilesThroughTheirSizesOnDisk) {
  testing::TempDir dir;
  const std::string a = dir.write("a.log", std::string(30, 'a'));
  const std::string empty = dir.write("empty.log", "");
  const std::string zipped = dir.write("c.log.gz", std::string(10, 'z'));
  const std::string b = dir.write("b.log", std::string(20, 'b'));
  // The empty log gives no block; the compressed one decodes to more bytes
  // than it has and counts only once it is done.
  ScriptedStream blocks({{a, 20}, {a, 10}, {zipped, 40}, {zipped, 40}, {b, 20}});
  ProgressStream stream(blocks, {a, empty, zipped, b});
  EXPECT_EQ(stream.progress().files, 4u);
  EXPECT_EQ(stream.progress().totalSize, 60u);
  readAll(stream,
          {{20, 0, 20}, {30, 0, 30}, {70, 2, 30}, {110, 2, 30}, {130, 3, 60}, {130, 4, 60}});
}

TEST(ProgressStream, HasNoTotalWhenASizeIsUnknown) {
  testing::TempDir dir;
  const std::string a = dir.write("a.log", std::string(30, 'a'));
  ScriptedStream blocks({{a, 30}, {"/dev/stdin", 50}});
  ProgressStream stream(blocks, {a, "/dev/stdin"});
  EXPECT_EQ(stream.progress().totalSize, std::nullopt);
  readAll(stream, {{30, 0, 30}, {80, 1, 30}});
}

}  // namespace
}  // namespace geotally
