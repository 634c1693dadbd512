#include "multireader/gzip_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "multireader/fixtures.h"

namespace geotally {
namespace {

using testing::gzipMember;
using testing::StreamContent;

std::string randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Members of every kind a compressor makes (Huffman-coded, stored, empty),
// back to back, so member ends fall at many places within the input chunks.
struct Sample {
  std::string text;
  std::string compressed;
};

Sample multiMemberSample() {
  const std::string lines = testing::sampleLines(300, 11);
  const std::string noise = randomBytes(5000, 12);  // incompressible: stored blocks
  const std::string single = "x";
  Sample sample;
  for (const std::string* part : {&lines, &noise, &single, &lines}) {
    sample.text += *part;
    sample.compressed += gzipMember(*part);
  }
  sample.compressed += gzipMember("", {.name = "empty.log", .headerCrc = true});
  return sample;
}

// Every way the file's bytes can be split into read(2) chunks must decode
// alike: the inflater reads ahead past the end of a member's data, and those
// bytes belong to the trailer and the next header.
class ChunkSizeTest : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ChunkSizeTest, DecodesTheSameText) {
  const auto [chunkSize, bufferSize] = GetParam();
  static const Sample sample = multiMemberSample();
  testing::TempDir dir;
  auto file = FileReader::open(dir.write("s.gz", sample.compressed));
  ASSERT_TRUE(file);

  auto reader = GzipReader::open(*file, chunkSize);
  ASSERT_TRUE(reader) << reader.error().message();
  StreamContent content = testing::readToEnd(**reader, bufferSize);

  EXPECT_EQ(content.error, "");
  EXPECT_EQ(content.last, ReadStatus::end);
  EXPECT_FALSE(content.emptyRead);
  EXPECT_TRUE(content.text == sample.text) << "got " << content.text.size() << " of " << sample.text.size();
  EXPECT_TRUE((*reader)->Close());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkSizeTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 5, 8, 9, 13, 100, 4096),
                                            ::testing::Values(1, 100, 65536)));

TEST(GzipReader, FailureAfterTheLastMemberComesAfterAllTextWhateverTheChunkSize) {
  const std::string text = testing::sampleLines(100, 5);
  testing::TempDir dir;
  std::string path = dir.write("z.gz", gzipMember(text) + std::string(12, '\0'));
  for (std::size_t chunkSize : {1, 7, 4096}) {
    SCOPED_TRACE(chunkSize);
    auto file = FileReader::open(path);
    ASSERT_TRUE(file);
    auto reader = GzipReader::open(*file, chunkSize);
    ASSERT_TRUE(reader);
    StreamContent content = testing::readToEnd(**reader, 64);
    EXPECT_TRUE(content.text == text);
    EXPECT_EQ(content.error, "gzip: invalid header");
    Status closed = (*reader)->Close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "gzip: invalid header");
  }
}

}  // namespace
}  // namespace geotally
