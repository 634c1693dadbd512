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
  EXPECT_TRUE(content.text == sample.text)
      << "got " << content.text.size() << " of " << sample.text.size();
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

// When checkText runs: after each Read, as a reader keeping up with the
// decoding would; or only once Read has given everything, as one far behind.
enum class CheckLag { none, whole };

// Read with the checksums left to checkText, called on the same thread: the
// text until the first failure, whether decoding or checking found it.
StreamContent readCheckingApart(GzipReader& reader, std::size_t bufferSize, CheckLag lag) {
  EXPECT_TRUE(reader.checkTextApart());
  StreamContent content;
  std::string buffer(bufferSize, '\0');
  std::string unchecked;
  while (true) {
    ReadResult result = reader.Read(buffer);
    unchecked.append(buffer, 0, result.count);
    if (lag == CheckLag::none || result.status != ReadStatus::ok) {
      TextCheck check = reader.checkText(unchecked);
      content.text.append(unchecked, 0, check.good);
      unchecked.clear();
      if (!check.failure && result.status != ReadStatus::ok) check = reader.checkText({});
      if (check.failure) {
        content.last = ReadStatus::failed;
        content.error = check.failure->message();
        return content;
      }
    }
    if (result.status != ReadStatus::ok) {
      content.last = result.status;
      content.error = result.error ? result.error->message() : "";
      return content;
    }
  }
}

// Many members, one of them damaged: the text, the failure and Close are the
// same whether Read checks each member or leaves it to checkText, which
// stops taking members after a while and leaves the later ones to Read.
TEST(GzipReader, ChecksumsLeftToTheReaderFailWhereReadWouldHave) {
  const std::string lines = testing::sampleLines(40, 21);
  for (const int damaged : {-1, 0, 7, 1500}) {
    for (const bool damageLength : {false, true}) {
      SCOPED_TRACE("member " + std::to_string(damaged) +
                   (damageLength ? ", its length" : ", its checksum"));
      std::string compressed;
      for (int i = 0; i < 1600; ++i) {
        // Tiny members and empty ones between the long ones.
        const std::string text = i % 100 == 0 ? lines
                                 : i % 3 == 0 ? ""
                                              : std::string(1 + i % 5, 'a' + i % 26);
        std::string trailer = testing::gzipTrailer(text);
        if (i == damaged) trailer[damageLength ? 4 : 0] ^= 0x10;
        compressed += testing::gzipHeader() + testing::deflateRaw(text) + trailer;
      }
      testing::TempDir dir;
      const std::string path = dir.write("m.gz", compressed);
      for (const std::size_t bufferSize : {1, 3, 4096}) {
        auto inlineFile = FileReader::open(path);
        ASSERT_TRUE(inlineFile);
        auto checkedInline = GzipReader::open(*inlineFile, 7);
        ASSERT_TRUE(checkedInline);
        const StreamContent expected = testing::readToEnd(**checkedInline, bufferSize);
        EXPECT_EQ(expected.last, damaged < 0 ? ReadStatus::end : ReadStatus::failed);
        for (const CheckLag lag : {CheckLag::none, CheckLag::whole}) {
          SCOPED_TRACE(std::to_string(bufferSize) +
                       (lag == CheckLag::none ? "" : ", checked after all reads"));
          auto apartFile = FileReader::open(path);
          ASSERT_TRUE(apartFile);
          auto checkedApart = GzipReader::open(*apartFile, 7);
          ASSERT_TRUE(checkedApart);
          const StreamContent apart = readCheckingApart(**checkedApart, bufferSize, lag);
          EXPECT_EQ(apart.last, expected.last);
          EXPECT_EQ(apart.error, expected.error);
          EXPECT_TRUE(apart.text == expected.text)
              << apart.text.size() << " bytes against " << expected.text.size();
          const Status closed = (*checkedApart)->Close();
          EXPECT_EQ(closed ? "" : closed.error().message(),
                    damaged < 0 ? "" : "gzip: invalid checksum");
        }
      }
    }
  }
}

}  // namespace
}  // namespace geotally
