// The zstd, xz and bzip2 readers, through one table: every case in every
// format, at read(2) chunk and buffer sizes that put frame and stream ends
// everywhere.
#include "multireader/stream_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "multireader/bzip2_reader.h"
#include "multireader/compressed_fixtures.h"
#include "multireader/decode_workspace.h"
#include "multireader/fixtures.h"
#include "multireader/xz_reader.h"
#include "multireader/zstd_reader.h"

namespace geotally {
namespace {

using testing::StreamContent;

struct Format {
  const char* name;
  std::unique_ptr<Decoder> (*open)(FileReader&);
  std::string (*make)(std::string_view);
  std::string prefix;  // of every cause of the format's own
  // Damages a file of the format in the middle of its data.
  std::function<void(std::string&)> damage;
  std::string damageCause;
  std::string junkCause;  // for bytes after the last frame or stream
};

std::vector<Format> formats() {
  return {
      // The frame's last four bytes are its checksum.
      {"zstd", newZstdReader, testing::zstdFrame,
       "zstd: ", [](std::string& bytes) { bytes.back() ^= 0x01; }, "zstd: invalid checksum",
       "zstd: invalid header"},
      {"xz", newXzReader, testing::xzStream,
       "xz: ", [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x10; },
       "xz: corrupt compressed data", "xz: corrupt compressed data"},
      {"bzip2", newBzip2Reader, testing::bzip2Stream,
       "bzip2: ", [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x10; },
       "bzip2: corrupt compressed data", "bzip2: invalid header"},
  };
}

// With a failure, what comes before it.
enum class Before {
  prefix,  // a start of the text
  whole,   // all of the text
  any,     // anything: damaged data may decode to garbage before a check fails
};

struct Case {
  std::string name;
  std::string file;
  std::string text;   // all of it, or, with a cause, what comes before the failure
  std::string cause;  // empty: the file reads through
  Before before = Before::prefix;
};

std::vector<Case> casesOf(const Format& format) {
  const std::string a = testing::sampleLines(30, 21);
  const std::string b = "b1\nb2 no line end";
  const std::string big = testing::sampleLines(9000, 22);  // several input chunks
  std::string damaged = format.make(big);
  format.damage(damaged);
  const std::string whole = format.make(big);
  return {
      {"one", format.make(a), a, ""},
      {"joined_with_an_empty_one", format.make(a) + format.make("") + format.make(b), a + b, ""},
      {"large_then_small", whole + format.make(b), big + b, ""},
      {"empty_file", "", "", "unexpected EOF"},
      {"cut_in_half", whole.substr(0, whole.size() / 2), big, "unexpected EOF"},
      {"cut_by_one_byte", whole.substr(0, whole.size() - 1), big, "unexpected EOF"},
      {"cut_after_a_whole_one", format.make(a) + whole.substr(0, 40), a + big, "unexpected EOF"},
      {"plain_text", "GET / HTTP/1.1 200 and so on\n", "", format.prefix + "invalid header"},
      {"junk_after_the_last", format.make(a) + "junk after the data", a, format.junkCause,
       Before::whole},
      {"damaged", damaged, big, format.damageCause, Before::any},
  };
}

struct Sizes {
  std::size_t chunkSize;
  std::size_t bufferSize;
};

TEST(StreamDecoder, EveryFormatReadsWhatIsWholeAndFailsOnWhatIsNot) {
  for (const Format& format : formats()) {
    for (const Case& test : casesOf(format)) {
      testing::TempDir dir;
      const std::string path = dir.write("log", test.file);
      for (const Sizes run : {Sizes{1, 1}, Sizes{7, 13}, Sizes{4096, 1}, Sizes{4096, 65536},
                              Sizes{DecodeWorkspace::kDefaultChunkSize, 65536}}) {
        SCOPED_TRACE(std::string(format.name) + " " + test.name + " chunk " +
                     std::to_string(run.chunkSize) + " buffer " + std::to_string(run.bufferSize));
        auto file = FileReader::open(path);
        ASSERT_TRUE(file);
        DecodeWorkspace workspace(run.chunkSize);
        std::unique_ptr<Decoder> decoder = format.open(*file);
        decoder->lendWorkspace(workspace);

        const StreamContent content = testing::readToEnd(*decoder, run.bufferSize);

        EXPECT_FALSE(content.emptyRead);
        EXPECT_EQ(content.error, test.cause);
        const Status closed = decoder->Close();
        if (test.cause.empty()) {
          EXPECT_EQ(content.last, ReadStatus::end);
          EXPECT_TRUE(content.text == test.text)
              << "got " << content.text.size() << " of " << test.text.size();
          EXPECT_TRUE(closed);
        } else {
          EXPECT_EQ(content.last, ReadStatus::failed);
          if (test.before == Before::whole) {
            EXPECT_TRUE(content.text == test.text) << "got " << content.text.size() << " bytes";
          } else if (test.before == Before::prefix) {
            EXPECT_TRUE(test.text.starts_with(content.text))
                << "got " << content.text.size() << " bytes";
          }
          ASSERT_FALSE(closed);
          EXPECT_EQ(closed.error().message(), test.cause);
          char more[8];
          const ReadResult again = decoder->Read(more);
          EXPECT_EQ(again.status, ReadStatus::failed);
          EXPECT_EQ(again.count, 0u);
        }
      }
    }
  }
}

// One workspace serves file after file, each in any format, as the combined
// reader lends it: what one file leaves in it must not reach the next.
TEST(StreamDecoder, WorkspaceServesOneFileAfterAnother) {
  const std::string text = testing::sampleLines(200, 23);
  testing::TempDir dir;
  DecodeWorkspace workspace(4096);
  for (int round = 0; round < 2; ++round) {
    for (const Format& format : formats()) {
      SCOPED_TRACE(format.name);
      // A file that fails half way leaves the library in the middle of a
      // frame; the one after it must still start afresh.
      const std::string whole = format.make(text);
      for (const bool cut : {true, false}) {
        auto file =
            FileReader::open(dir.write("log", cut ? whole.substr(0, whole.size() / 2) : whole));
        ASSERT_TRUE(file);
        std::unique_ptr<Decoder> decoder = format.open(*file);
        decoder->lendWorkspace(workspace);
        const StreamContent content = testing::readToEnd(*decoder, 4096);
        EXPECT_EQ(content.error, cut ? "unexpected EOF" : "");
        if (!cut) {
          EXPECT_TRUE(content.text == text);
        }
      }
    }
  }
}

// A frame whose header asks for a 256 MiB window (as zstd --long=28 of a
// stream writes it) is refused before anything is allocated for it.
TEST(StreamDecoder, ZstdWindowBeyond128MiBIsRefused) {
  // Magic number, a frame header with no content size, a window descriptor
  // of 2^(10 + 18) bytes, then the start of a block.
  const std::string frame("\x28\xb5\x2f\xfd\x00\x90\x01\x00\x00", 9);
  testing::TempDir dir;
  auto file = FileReader::open(dir.write("long.zst", frame));
  ASSERT_TRUE(file);
  DecodeWorkspace workspace;
  std::unique_ptr<Decoder> decoder = newZstdReader(*file);
  decoder->lendWorkspace(workspace);

  EXPECT_EQ(testing::readToEnd(*decoder, 4096).error, "zstd: window larger than 128 MiB");
}

}  // namespace
}  // namespace geotally
