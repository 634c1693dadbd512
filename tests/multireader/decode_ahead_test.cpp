// Decoding ahead with limits small enough that every file spans many blocks,
// the window of files ahead and the pool of blocks are full most of the time
// and threads wait on them.
#include "multireader/decode_ahead.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "multireader/fixtures.h"
#include "multireader/gzip_reader.h"

namespace geotally {
namespace {

// Gzip files opened for decoding ahead, their header already checked.
class Files {
 public:
  explicit Files(const std::vector<std::string>& contents) {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      Result<FileReader> file =
          FileReader::open(dir_.write(std::to_string(i) + ".log.gz", contents[i]));
      EXPECT_TRUE(file);
      files_.push_back(std::make_unique<FileReader>(std::move(*file)));
      auto reader = GzipReader::open(*files_.back());
      EXPECT_TRUE(reader) << reader.error().message();
      decoders_.push_back(std::move(*reader));
    }
  }
  std::vector<Decoder*> decoders() const {
    std::vector<Decoder*> pointers;
    for (const auto& decoder : decoders_) pointers.push_back(decoder.get());
    return pointers;
  }

 private:
  testing::TempDir dir_;
  std::vector<std::unique_ptr<FileReader>> files_;
  std::vector<std::unique_ptr<GzipReader>> decoders_;
};

struct Taken {
  std::string text;
  ReadResult last;
};

// Everything `ahead` gives of file `index`, up to its end or its failure.
Taken readFile(DecodeAhead& ahead, std::size_t index, std::size_t bufferSize) {
  Taken taken;
  std::string buffer(bufferSize, '\0');
  while (true) {
    ReadResult result = ahead.read(index, buffer);
    taken.text.append(buffer, 0, result.count);
    if (result.status != ReadStatus::ok) {
      taken.last = std::move(result);
      return taken;
    }
    if (result.count == 0) ADD_FAILURE() << "a read gave nothing yet neither ended nor failed";
  }
}

// Pools so small that the files ahead of the reader's fill them at once:
// one block alone, which only the reader's file may take; fewer blocks than
// files ahead; and a share kept for the reader larger than the pool.
constexpr AheadLimits kLimits[] = {
    {.threads = 1, .filesAhead = 1, .blocks = 1, .blockBytes = 3},
    {.threads = 3, .filesAhead = 2, .blocks = 1, .blockBytes = 5},
    {.threads = 2, .filesAhead = 4, .blocks = 3, .blockBytes = 64},
    {.threads = 4, .filesAhead = 3, .blocks = 2, .keptForReader = 5, .blockBytes = 4096},
    {.threads = 3, .filesAhead = 4, .blocks = 6, .keptForReader = 2, .blockBytes = 7},
};

TEST(DecodeAhead, GivesEveryFileWholeAndInOrderWhateverTheLimits) {
  std::vector<std::string> texts;
  std::vector<std::string> contents;
  for (int i = 0; i < 9; ++i) {
    // Files of very different lengths, one empty, so that threads finish
    // them out of order.
    texts.push_back(i == 4 ? "" : testing::sampleLines((i * 37) % 60 + 1, i));
    contents.push_back(testing::gzipMember(texts.back()));
  }
  for (const AheadLimits& limits : kLimits) {
    for (const std::size_t bufferSize : {1, 4096}) {
      SCOPED_TRACE("threads " + std::to_string(limits.threads) + ", block " +
                   std::to_string(limits.blockBytes) + ", buffer " + std::to_string(bufferSize));
      Files files(contents);
      DecodeAhead ahead(files.decoders(), limits);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const Taken taken = readFile(ahead, i, bufferSize);
        EXPECT_EQ(taken.last.status, ReadStatus::end) << "file " << i;
        EXPECT_TRUE(taken.text == texts[i])
            << "file " << i << ": " << taken.text.size() << " of " << texts[i].size();
      }
      ahead.stop();
    }
  }
}

// A damaged file decoded ahead fails long before the reader gets to it; its
// failure comes only after every byte of the files before it and its own
// text before the damage, whether decoding finds it or the reader's check of
// a member's checksum does.
TEST(DecodeAhead, FailureWaitsForTheFilesBeforeItAndStays) {
  const std::string big = testing::sampleLines(300, 41);
  const std::string small = testing::sampleLines(20, 42);
  const std::string cut = testing::gzipMember(small).substr(0, 40);
  std::string badCrc = testing::gzipMember(small);
  badCrc[badCrc.size() - 8] ^= 0x01;
  const struct {
    std::string damaged;  // follows a whole member of `big`
    std::string textBefore;
    std::string cause;
  } kCases[] = {
      {cut, big, "unexpected EOF"},
      {badCrc + testing::gzipMember(big), big + small, "gzip: invalid checksum"},
  };
  for (const auto& damage : kCases) {
    for (const AheadLimits& limits : kLimits) {
      SCOPED_TRACE(damage.cause + ", threads " + std::to_string(limits.threads) + ", block " +
                   std::to_string(limits.blockBytes));
      Files files({testing::gzipMember(big), testing::gzipMember(big) + damage.damaged, cut});
      DecodeAhead ahead(files.decoders(), limits);

      EXPECT_TRUE(readFile(ahead, 0, 4096).text == big);
      const Taken failing = readFile(ahead, 1, 4096);
      EXPECT_TRUE(failing.text == damage.textBefore)
          << failing.text.size() << " of " << damage.textBefore.size();
      EXPECT_EQ(failing.last.status, ReadStatus::failed);
      EXPECT_EQ(failing.last.error ? failing.last.error->message() : "", damage.cause);
      char more[16];
      const ReadResult again = ahead.read(1, more);
      EXPECT_EQ(again.status, ReadStatus::failed);
      EXPECT_EQ(again.count, 0u);
      ahead.stop();
    }
  }
}

// The reader may stop anywhere, with threads waiting for room in a full
// file or for the window to move; stopping must not wait for them to finish.
TEST(DecodeAhead, StopsWhileThreadsWaitForRoom) {
  std::vector<std::string> contents(6, testing::gzipMember(testing::sampleLines(2000, 43)));
  for (const AheadLimits& limits : kLimits) {
    Files files(contents);
    DecodeAhead ahead(files.decoders(), limits);
    char some[100];
    EXPECT_EQ(ahead.read(0, some).status, ReadStatus::ok);
    ahead.stop();
  }
  Files files(contents);
  DecodeAhead neverRead(files.decoders(), kLimits[1]);  // starts no thread, so stops at once
}

}  // namespace
}  // namespace geotally
