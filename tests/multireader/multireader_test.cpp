#include "multireader/multireader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "multireader/compressed_fixtures.h"
#include "multireader/fixtures.h"
#include "support/unique_fd.h"

namespace geotally {
namespace {

using testing::HeaderFields;
using testing::StreamContent;
using testing::TempDir;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Records which of some files are opened and closed from now on.
class OpenWatch {
 public:
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  void watch(const std::string& path) {
    ASSERT_GE(inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN | IN_CLOSE), 0)
        << std::strerror(errno);
  }
  // One letter per event, in order: 'o' for an open, 'c' for a close.
  std::string events() {
    std::string events;
    alignas(inotify_event) char buffer[4096];
    ssize_t length;
    while ((length = read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->mask & IN_OPEN) events += 'o';
        if (event->mask & IN_CLOSE) events += 'c';
        at += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

 private:
  UniqueFd fd_;
};

TEST(NewCombinedLogReader, FailsOnAnEmptyList) {
  auto reader = NewCombinedLogReader({});
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message(), "no log files provided");
}

struct OpenFailureCase {
  const char* name;
  std::string fileName;
  std::string content;  // what the file holds; unused for a directory
  enum { file, directory, missing } kind;
  std::string message;  // "%s" stands for the path
};

// GoogleTest finds this by its name and signature and prints the case's name where it would
// otherwise dump the object's bytes.
void PrintTo(const OpenFailureCase& test, std::ostream* out) { *out << test.name; }

std::vector<OpenFailureCase> openFailureCases() {
  const std::string header = testing::gzipHeader();
  auto withFlags = [&](char flags, std::string rest) {
    std::string bytes = header;
    bytes[3] = flags;
    return bytes + rest;
  };
  std::string crcFlipped = testing::gzipHeader({.name = "a.log", .headerCrc = true});
  crcFlipped.back() ^= 0x01;
  std::string wrongMethod = header;
  wrongMethod[2] = 7;
  const std::string unarchiving = "error unarchiving gzipped log file: %s: ";
  return {
      {"missing", "a.log", "", OpenFailureCase::missing,
       "error opening log file: %s: open %s: no such file or directory"},
      {"empty", "c.gz", "", OpenFailureCase::file, unarchiving + "EOF"},
      {"one_byte", "c.gz", "\x1f", OpenFailureCase::file, unarchiving + "unexpected EOF"},
      {"nine_bytes", "c.gz", header.substr(0, 9), OpenFailureCase::file,
       unarchiving + "unexpected EOF"},
      {"plain_text", "c.gz", "GET / HTTP/1.1\n", OpenFailureCase::file,
       unarchiving + "gzip: invalid header"},
      {"wrong_method", "c.gz", wrongMethod, OpenFailureCase::file,
       unarchiving + "gzip: invalid header"},
      {"header_crc_mismatch", "c.gz", crcFlipped, OpenFailureCase::file,
       unarchiving + "gzip: invalid header"},
      {"name_without_zero_in_512", "c.gz", withFlags(0x08, std::string(512, 'n') + '\0'),
       OpenFailureCase::file, unarchiving + "gzip: invalid header"},
      {"comment_without_zero_in_512", "c.gz", withFlags(0x10, std::string(600, 'c')),
       OpenFailureCase::file, unarchiving + "gzip: invalid header"},
      {"extra_length_cut", "c.gz", withFlags(0x04, "\x05"), OpenFailureCase::file,
       unarchiving + "unexpected EOF"},
      {"extra_cut", "c.gz",
       withFlags(0x04, std::string("\x05\x00"
                                   "ab",
                                   4)),
       OpenFailureCase::file, unarchiving + "unexpected EOF"},
      {"name_missing", "c.gz", withFlags(0x08, ""), OpenFailureCase::file,
       unarchiving + "unexpected EOF"},
      {"name_cut", "c.gz", withFlags(0x08, "access"), OpenFailureCase::file,
       unarchiving + "unexpected EOF"},
      {"header_crc_cut", "c.gz", withFlags(0x02, "\x01"), OpenFailureCase::file,
       unarchiving + "unexpected EOF"},
      {"directory", "x.gz", "", OpenFailureCase::directory,
       unarchiving + "read %s: is a directory"},
  };
}

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, NamesThePathAndCauseAndLeavesNothingOpen) {
  const OpenFailureCase& test = GetParam();
  TempDir dir;
  std::string path = dir.path(test.fileName);
  // For a missing file neither branch runs and the path stays unused. A directory can be opened
  // for reading, so its failure comes from the header check's read and not from the open.
  if (test.kind == OpenFailureCase::file) dir.write(test.fileName, test.content);
  if (test.kind == OpenFailureCase::directory) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  // Counted after the files are written, so that the difference shows only what the failed call
  // left open.
  const int descriptorsBefore = testing::openDescriptorCount();

  auto reader = NewCombinedLogReader({path});

  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().message(), replaceAll(test.message, "%s", path));
  EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
}

// GoogleTest allows only letters, digits and underscores in these names, which is why the case
// names are written that way.
INSTANTIATE_TEST_SUITE_P(Cases, OpenFailureTest, ::testing::ValuesIn(openFailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NewCombinedLogReader, FirstFailureClosesEarlierFilesAndOpensNoLaterOne) {
  struct Case {
    std::string failingName;
    std::optional<std::string> failingContent;  // none: the file is missing
    std::string cause;
  };
  for (const Case& test : {Case{"b.log", std::nullopt, "error opening log file: "},
                           Case{"b.gz", "not gzip data", "error unarchiving gzipped log file: "}}) {
    SCOPED_TRACE(test.failingName);
    TempDir dir;
    std::string first = dir.write("a.log", "first\n");
    std::string second = dir.path(test.failingName);
    if (test.failingContent) dir.write(test.failingName, *test.failingContent);
    std::string third = dir.write("c.log", "third\n");
    OpenWatch firstWatch, thirdWatch;
    firstWatch.watch(first);
    thirdWatch.watch(third);
    const int descriptorsBefore = testing::openDescriptorCount();

    auto reader = NewCombinedLogReader({first, second, third});

    ASSERT_FALSE(reader);
    EXPECT_TRUE(reader.error().message().starts_with(test.cause + second + ": "))
        << reader.error().message();
    EXPECT_EQ(firstWatch.events(), "oc");
    EXPECT_EQ(thirdWatch.events(), "");
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
  }
}

// The usual header is read where it stands, leaving the offset at the start;
// one longer than the first piece read is read on from the offset, which is
// then set back to just after it. Either way decoding starts right after it.
TEST(NewCombinedLogReader, ReadsNothingButTheFirstMemberHeader) {
  const HeaderFields usual{
      .extra = "xy", .name = "access.log", .comment = "rotated", .headerCrc = true};
  HeaderFields long_ = usual;
  long_.extra = std::string(700, 'e');
  for (const auto& [fields, offset] :
       {std::pair{usual, 0ll},
        std::pair{long_, static_cast<long long>(testing::gzipHeader(long_).size())}}) {
    TempDir dir;
    const std::string text = testing::sampleLines(50, 1);
    const std::string member = testing::gzipMember(text, fields);
    const std::string path = dir.write("a.gz", member + member);

    auto reader = NewCombinedLogReader({path});

    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(testing::fileOffsetOf(path), offset);
    const StreamContent content = testing::readToEnd(**reader, 4096);
    EXPECT_EQ(content.error, "");
    EXPECT_EQ(content.text, text + text);
  }
}

// Cut short between the check of its header and its first read, the file
// ends before the data that the header promised.
TEST(NewCombinedLogReader, CompressedFileCutAfterOpeningEndsEarly) {
  TempDir dir;
  const std::string path = dir.write("a.gz", testing::gzipMember("line\n", {.name = "access.log"}));
  auto reader = NewCombinedLogReader({path});
  ASSERT_TRUE(reader) << reader.error().message();
  // Five bytes is less than even the fixed 10-byte part of the header, so nothing of the
  // compressed data remains.
  ASSERT_EQ(truncate(path.c_str(), 5), 0);

  const StreamContent content = testing::readToEnd(**reader, 4096);

  EXPECT_EQ(content.text, "");
  EXPECT_EQ(content.error, "error reading log file: " + path + ": unexpected EOF");
}

// A pipe cannot give back bytes read past the header, so none may be.
TEST(NewCombinedLogReader, CompressedPipeLosesNoByteAfterTheHeader) {
  TempDir dir;
  const std::string text = testing::sampleLines(50, 4);
  const std::string path = dir.path("pipe.gz");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  std::thread writer([&] {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    const std::string member = testing::gzipMember(text, {.name = "access.log"});
    for (std::size_t at = 0; fd.valid() && at < member.size();) {
      ssize_t count = write(fd.get(), member.data() + at, member.size() - at);
      if (count <= 0) break;
      at += static_cast<std::size_t>(count);
    }
  });

  auto reader = NewCombinedLogReader({path});
  StreamContent content;
  if (reader) content = testing::readToEnd(**reader, 4096);
  writer.join();

  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(content.error, "");
  EXPECT_TRUE(content.text == text)
      << "got " << content.text.size() << " of " << text.size() << " bytes";
}

struct File {
  std::string name;
  std::string content;
};

struct ReadCase {
  const char* name;
  std::vector<File> files;  // read in this order; a name may repeat
  std::string expected;
};

void PrintTo(const ReadCase& test, std::ostream* out) { *out << test.name; }

std::vector<ReadCase> readCases() {
  const std::string a = "a1\na2 no line end";
  const std::string b = "b1\nb2\n";
  const std::string big = testing::sampleLines(6000, 7);  // several input chunks
  const std::string gzipBytes = testing::gzipMember(a);
  HeaderFields everyField{.extra = std::string("\x00\x01"
                                               "extra",
                                               7),
                          .name = std::string(511, 'n'),
                          .comment = "c",
                          .headerCrc = true};
  return {
      {"plain_files_joined_as_they_are", {{"a.log", a}, {"b.log", b}}, a + b},
      {"empty_plain_file", {{"a.log", a}, {"e.log", ""}, {"b.log", b}}, a + b},
      {"same_path_twice", {{"a.log", a}, {"a.log", a}}, a + a},
      {"compressed_then_plain", {{"a.gz", testing::gzipMember(a)}, {"b.log", b}}, a + b},
      {"two_members", {{"ab.gz", testing::gzipMember(a) + testing::gzipMember(b)}}, a + b},
      {"members_that_decode_to_nothing",
       {{"e.gz", testing::gzipMember("")},
        {"ab.gz", testing::gzipMember("") + testing::gzipMember(a) + testing::gzipMember("") +
                      testing::gzipMember(b) + testing::gzipMember("")}},
       a + b},
      {"every_optional_header_field",
       {{"a.gz", testing::gzipMember(a, everyField) + testing::gzipMember(b, everyField)}},
       a + b},
      {"upper_case_and_longer_suffixes_are_plain",
       {{"c.GZ", gzipBytes}, {"c.gzip", gzipBytes}},
       gzipBytes + gzipBytes},
      {"every_format_joined",
       {{"a.zst", testing::zstdFrame(a)},
        {"b.xz", testing::xzStream(b)},
        {"a.bz2", testing::bzip2Stream(a)},
        {"b.gz", testing::gzipMember(b)}},
       a + b + a + b},
      {"other_spellings_of_the_new_suffixes_are_plain",
       {{"c.ZST", testing::zstdFrame(a)},
        {"c.zstd", testing::zstdFrame(a)},
        {"c.XZ", testing::xzStream(a)},
        {"c.bz2.1", testing::bzip2Stream(a)},
        {"c.Bz2", testing::bzip2Stream(a)}},
       testing::zstdFrame(a) + testing::zstdFrame(a) + testing::xzStream(a) +
           testing::bzip2Stream(a) + testing::bzip2Stream(a)},
      {"large_members",
       {{"big.gz", testing::gzipMember(big) + testing::gzipMember(b) + testing::gzipMember(big)}},
       big + b + big},
      // More compressed files than are decoded ahead at once, each ending
      // in the middle of a line, between plain ones.
      {"rotated_set_in_every_format",
       {{"7.gz", testing::gzipMember(a)},
        {"6.zst", testing::zstdFrame(big)},
        {"5.log", a},
        {"4.xz", testing::xzStream(a)},
        {"3.bz2", testing::bzip2Stream(b)},
        {"2e.gz", testing::gzipMember("")},
        {"2.gz", testing::gzipMember(big)},
        {"1.zst", testing::zstdFrame(a)},
        {"0.log", b}},
       a + big + a + a + b + big + a + b},
  };
}

// 0: the stream decodes each compressed file as it reaches it; more: that
// many threads decode them ahead, which must not change a byte.
constexpr std::size_t kDecodeThreads[] = {0, 3};

std::string decodeThreadsName(std::size_t threads) {
  std::string name = "_ahead";
  name.insert(0, std::to_string(threads));
  return threads == 0 ? std::string("_in_turn") : "_" + name;
}

class ReadTest : public ::testing::TestWithParam<std::tuple<ReadCase, std::size_t, std::size_t>> {};

TEST_P(ReadTest, GivesEveryFileInOrderThenEndsAndClosesCleanly) {
  const auto& [test, bufferSize, decodeThreads] = GetParam();
  TempDir dir;
  std::vector<std::string> paths;
  for (const File& file : test.files) paths.push_back(dir.write(file.name, file.content));

  auto reader = NewCombinedLogReader(paths, {.decodeThreads = decodeThreads});
  ASSERT_TRUE(reader) << reader.error().message();
  StreamContent content = testing::readToEnd(**reader, bufferSize);

  EXPECT_EQ(content.error, "");
  EXPECT_FALSE(content.emptyRead);
  EXPECT_EQ(content.last, ReadStatus::end);
  EXPECT_TRUE(content.text == test.expected)
      << "got " << content.text.size() << " of " << test.expected.size() << " bytes, or other ones";
  char more[16];
  ReadResult after = (*reader)->Read(more);
  EXPECT_EQ(after.count, 0u);
  EXPECT_EQ(after.status, ReadStatus::end);
  Status closed = (*reader)->Close();
  EXPECT_TRUE(closed) << closed.error().message();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTest,
                         ::testing::Combine(::testing::ValuesIn(readCases()),
                                            ::testing::Values(1, 7, 4096, 1 << 20),
                                            ::testing::ValuesIn(kDecodeThreads)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_buffer" +
                                  std::to_string(std::get<1>(info.param)) +
                                  decodeThreadsName(std::get<2>(info.param));
                         });

// A log that changes while it is read: what a run gets is what reading the
// open file from where it stands gives at that moment. A cut makes the file
// end where it now ends (at once, when the cut is behind what was read); an
// append is read on; a file renamed over the path is never seen, since the
// one opened is read to its end; a file cut and written anew (as copytruncate
// does) gives its new bytes past what was read. Then the next file follows.
struct ChangeCase {
  const char* name;
  // Applied to the first file after `consumed` of its bytes were read.
  std::function<void(const std::string& path, const TempDir& dir)> change;
  // The first file's bytes in the stream.
  std::function<std::string(const std::string& original, std::size_t consumed)> expected;
};

void PrintTo(const ChangeCase& test, std::ostream* out) { *out << test.name; }

void appendTo(const std::string& path, std::string_view bytes) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(fd.valid()) << std::strerror(errno);
  ASSERT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

constexpr std::size_t kBeforeChange = 200 * 1024;  // read before the file changes
const std::string kAppended = "appended 1\nappended 2 no line end";

std::vector<ChangeCase> changeCases() {
  return {
      {"cut_ahead_of_the_reader",
       [](const std::string& path, const TempDir&) {
         ASSERT_EQ(truncate(path.c_str(), kBeforeChange + 5000), 0);
       },
       [](const std::string& original, std::size_t consumed) {
         return original.substr(0, consumed + 5000);
       }},
      {"cut_behind_the_reader",
       [](const std::string& path, const TempDir&) { ASSERT_EQ(truncate(path.c_str(), 1000), 0); },
       [](const std::string& original, std::size_t consumed) {
         return original.substr(0, consumed);
       }},
      {"cut_to_nothing",
       [](const std::string& path, const TempDir&) { ASSERT_EQ(truncate(path.c_str(), 0), 0); },
       [](const std::string& original, std::size_t consumed) {
         return original.substr(0, consumed);
       }},
      {"appended", [](const std::string& path, const TempDir&) { appendTo(path, kAppended); },
       [](const std::string& original, std::size_t) { return original + kAppended; }},
      {"renamed_over",
       [](const std::string& path, const TempDir& dir) {
         ASSERT_EQ(rename(dir.write("new.log", "new file\n").c_str(), path.c_str()), 0);
       },
       [](const std::string& original, std::size_t) { return original; }},
      {"cut_and_written_anew_longer",
       [](const std::string& path, const TempDir&) {
         ASSERT_EQ(truncate(path.c_str(), 0), 0);
         appendTo(path, std::string(kBeforeChange + 3000, 'n'));
       },
       [](const std::string& original, std::size_t consumed) {
         return original.substr(0, consumed) + std::string(kBeforeChange + 3000 - consumed, 'n');
       }},
  };
}

// How the test takes the stream: read, or lent out of the file mapped whole
// before the change (which then happens under the mapping), or lent out of
// windows of two pages (most of them mapped after the change).
enum class Taking { read, lentFromOneWindow, lentFromSmallWindows };

const char* takingName(Taking taking) {
  constexpr const char* kNames[] = {"read", "lentFromOneWindow", "lentFromSmallWindows"};
  return kNames[static_cast<int>(taking)];
}

CombinedReaderOptions optionsFor(Taking taking) {
  if (taking == Taking::read) return {};
  const std::size_t window =
      taking == Taking::lentFromOneWindow ? 16 << 20 : 2 * sysconf(_SC_PAGESIZE);
  return {.mapping = {.fromBytes = 1, .windowBytes = window, .judgeAfterWindows = 0}};
}

// Takes exactly `count` bytes of the stream.
std::string take(ByteStream& stream, Taking taking, std::size_t count) {
  std::string taken(count, '\0');
  if (taking == Taking::read) {
    taken.resize(stream.Read(taken).count);
    return taken;
  }
  taken.clear();
  while (taken.size() < count) {
    const LentBytes lent = stream.lend(std::min<std::size_t>(count - taken.size(), 4096));
    if (lent.bytes.empty()) break;
    taken.append(lent.bytes.data(), lent.bytes.size());
    stream.takeLent(lent.bytes.size());
  }
  return taken;
}

class ChangeTest : public ::testing::TestWithParam<std::tuple<ChangeCase, std::size_t, Taking>> {};

TEST_P(ChangeTest, ReadsTheOpenFileAsItStandsThenTheNext) {
  const auto& [test, bufferSize, taking] = GetParam();
  TempDir dir;
  const std::string original = testing::sampleLines(8000, 11);  // several times kBeforeChange
  ASSERT_GT(original.size(), 3 * kBeforeChange);
  const std::string first = dir.write("a.log", original);
  const std::string next = dir.write("b.log", "b1\nb2\n");
  auto reader = NewCombinedLogReader({first, next}, optionsFor(taking));
  ASSERT_TRUE(reader) << reader.error().message();

  const std::string before = take(**reader, taking, kBeforeChange);
  ASSERT_EQ(before.size(), kBeforeChange);
  test.change(first, dir);
  const StreamContent content = taking == Taking::read ? testing::readToEnd(**reader, bufferSize)
                                                       : testing::lendToEnd(**reader, bufferSize);

  EXPECT_EQ(content.error, "");
  EXPECT_EQ(content.last, ReadStatus::end);
  const std::string expected = test.expected(original, kBeforeChange) + "b1\nb2\n";
  EXPECT_TRUE(before + content.text == expected)
      << "got " << before.size() + content.text.size() << " of " << expected.size()
      << " bytes, or other ones";
  EXPECT_TRUE((*reader)->Close());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTest,
    ::testing::Combine(::testing::ValuesIn(changeCases()), ::testing::Values(4096, 1 << 20),
                       ::testing::Values(Taking::read, Taking::lentFromOneWindow,
                                         Taking::lentFromSmallWindows)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_buffer" +
             std::to_string(std::get<1>(info.param)) + "_" + takingName(std::get<2>(info.param));
    });

struct ReadFailureCase {
  const char* name;
  std::string content;   // of the failing file, "f.gz"
  std::string expected;  // the text given out before the failure
  std::string cause;
};

void PrintTo(const ReadFailureCase& test, std::ostream* out) { *out << test.name; }

std::vector<ReadFailureCase> readFailureCases() {
  const std::string text = testing::sampleLines(400, 3);
  const std::string header = testing::gzipHeader();
  const std::string deflated = testing::deflateRaw(text);
  const std::string trailer = testing::gzipTrailer(text);
  const std::string member = header + deflated + trailer;
  std::string badCrc = trailer;
  badCrc[0] ^= 0x01;
  std::string badLength = trailer;
  badLength[4] ^= 0x01;
  std::string badHeaderCrc = testing::gzipHeader({.headerCrc = true});
  badHeaderCrc.back() ^= 0x01;
  // A final block of the reserved type 3.
  const std::string reservedBlock = std::string(1, '\x07') + std::string(3, '\0');
  return {
      {"zero_bytes_after_last_member", member + std::string(16, '\0'), text,
       "gzip: invalid header"},
      {"short_junk_after_last_member", member + std::string(5, '\0'), text, "unexpected EOF"},
      {"next_member_header_crc_mismatch", member + badHeaderCrc + deflated + trailer, text,
       "gzip: invalid header"},
      {"trailer_missing", header + deflated, text, "unexpected EOF"},
      {"trailer_cut", header + deflated + trailer.substr(0, 5), text, "unexpected EOF"},
      {"crc_mismatch", header + deflated + badCrc, text, "gzip: invalid checksum"},
      {"length_mismatch", header + deflated + badLength, text, "gzip: invalid checksum"},
      {"corrupt_deflate_data", member + header + reservedBlock, text,
       "gzip: corrupt compressed data"},
      {"deflate_data_cut", header + deflated.substr(0, deflated.size() / 2), "", "unexpected EOF"},
  };
}

class ReadFailureTest
    : public ::testing::TestWithParam<std::tuple<ReadFailureCase, std::size_t, std::size_t>> {};

// The file after the failing one is compressed and damaged too: decoded
// ahead, its failure is there first, and must never be what is reported.
TEST_P(ReadFailureTest, GivesAllTextBeforeTheFailureAndNeverReachesLaterFiles) {
  const auto& [test, bufferSize, decodeThreads] = GetParam();
  TempDir dir;
  std::string failing = dir.write("f.gz", test.content);
  std::string later = dir.write("later.gz", testing::gzipHeader() + "damaged");

  auto reader = NewCombinedLogReader({failing, later}, {.decodeThreads = decodeThreads});
  ASSERT_TRUE(reader) << reader.error().message();
  StreamContent content = testing::readToEnd(**reader, bufferSize);

  EXPECT_EQ(content.last, ReadStatus::failed);
  EXPECT_EQ(content.error, "error reading log file: " + failing + ": " + test.cause);
  if (test.expected.empty()) {
    // Cut-short data: what came out must be a true start of the text.
    EXPECT_TRUE(testing::sampleLines(400, 3).starts_with(content.text));
  } else {
    EXPECT_TRUE(content.text == test.expected) << "got " << content.text.size() << " bytes";
  }
  char more[64];
  ReadResult again = (*reader)->Read(more);
  EXPECT_EQ(again.count, 0u);
  EXPECT_EQ(again.status, ReadStatus::failed);
  EXPECT_EQ(again.error ? again.error->message() : "", content.error);
  Status closed = (*reader)->Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(),
            "error closing readers: error closing readers: " + test.cause);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailureTest,
                         ::testing::Combine(::testing::ValuesIn(readFailureCases()),
                                            ::testing::Values(1, 4096),
                                            ::testing::ValuesIn(kDecodeThreads)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_buffer" +
                                  std::to_string(std::get<1>(info.param)) +
                                  decodeThreadsName(std::get<2>(info.param));
                         });

// A month of files with one damaged in the middle, decoded ahead by as many
// threads as there are files ahead or fewer: everything before the damage
// comes out in order, then its failure, never one of the later files' own.
TEST(CombinedLogReader, DamagedFileAmongManyDecodedAheadFailsInItsPlace) {
  const std::string day = testing::sampleLines(500, 17);
  const std::string part = testing::sampleLines(30, 18);
  std::string badCrc = testing::gzipMember(part);
  badCrc[badCrc.size() - 8] ^= 0x01;
  // Cut in its trailer, so that all its text comes out first.
  const std::string cut =
      testing::gzipHeader() + testing::deflateRaw(day) + testing::gzipTrailer(day).substr(0, 3);
  const struct {
    const char* name;
    std::string damaged;
    std::string textBefore;  // of the damaged file
    std::string cause;
  } kCases[] = {
      {"checksum", testing::gzipMember(day) + badCrc + testing::gzipMember(day), day + part,
       "gzip: invalid checksum"},
      {"cut", testing::gzipMember(part) + cut, part + day, "unexpected EOF"},
  };
  for (const auto& damage : kCases) {
    for (const std::size_t decodeThreads : {0, 1, 4}) {
      SCOPED_TRACE(std::string(damage.name) + decodeThreadsName(decodeThreads));
      TempDir dir;
      std::vector<std::string> paths;
      std::string expected;
      for (int i = 0; i < 9; ++i) {
        const std::string name = "access.log." + std::to_string(i) + ".gz";
        // Every later file is damaged too, each in the other way.
        const std::string& content = i < 5    ? testing::gzipMember(day)
                                     : i == 5 ? damage.damaged
                                              : kCases[0].damaged + cut;
        paths.push_back(dir.write(name, content));
        if (i < 5) expected += day;
      }
      expected += damage.textBefore;
      auto reader = NewCombinedLogReader(paths, {.decodeThreads = decodeThreads});
      ASSERT_TRUE(reader) << reader.error().message();
      const StreamContent content = testing::readToEnd(**reader, 4096);
      EXPECT_TRUE(content.text == expected)
          << content.text.size() << " bytes of " << expected.size();
      EXPECT_EQ(content.error, "error reading log file: " + paths[5] + ": " + damage.cause);
      Status closed = (*reader)->Close();
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().message(),
                "error closing readers: error closing readers: " + damage.cause);
    }
  }
}

// The formats read first at the first Read fail there, in the same form as a
// gzip file whose data is damaged.
TEST(CombinedLogReader, DamagedZstdXzAndBzip2FilesFailWhenReadAndStopTheStream) {
  const std::string text = testing::sampleLines(400, 3);
  for (const Compression compression : {Compression::zstd, Compression::xz, Compression::bzip2}) {
    const std::string whole = testing::compressed(compression, text);
    for (const auto& [bytes, cause] :
         {std::pair{whole.substr(0, whole.size() / 2), "unexpected EOF"},
          std::pair{std::string(), "unexpected EOF"},
          std::pair{std::string("plain text, no header"), ": invalid header"}}) {
      TempDir dir;
      const std::string first = dir.write("first.log", "first\n");
      const std::string failing =
          dir.write("f.log" + std::string(testing::suffixOf(compression)), bytes);
      const std::string later = dir.write("later.log", "later\n");
      SCOPED_TRACE(failing + " " + cause);

      auto reader = NewCombinedLogReader({first, failing, later});
      ASSERT_TRUE(reader) << reader.error().message();
      const StreamContent content = testing::readToEnd(**reader, 4096);

      EXPECT_EQ(content.last, ReadStatus::failed);
      EXPECT_TRUE(content.error.starts_with("error reading log file: " + failing + ": "))
          << content.error;
      EXPECT_TRUE(content.error.ends_with(cause)) << content.error;
      EXPECT_TRUE(content.text.starts_with("first\n"));
      EXPECT_TRUE(text.starts_with(content.text.substr(6)));
      const Status closed = (*reader)->Close();
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().message(),
                "error closing readers: error closing readers: " +
                    content.error.substr(("error reading log file: " + failing + ": ").size()));
    }
  }
}

TEST(CombinedLogReader, PlainDirectoryFailsAtItsFirstReadAndStaysCurrent) {
  TempDir dir;
  std::string first = dir.write("a.log", "first\n");
  std::string directory = dir.path("logs");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  std::string later = dir.write("later.log", "later\n");

  auto reader = NewCombinedLogReader({first, directory, later});
  ASSERT_TRUE(reader) << reader.error().message();
  StreamContent content = testing::readToEnd(**reader, 4096);

  EXPECT_EQ(content.text, "first\n");
  EXPECT_EQ(content.error,
            "error reading log file: " + directory + ": read " + directory + ": is a directory");
  char more[64];
  EXPECT_EQ((*reader)->Read(more).status, ReadStatus::failed);
  EXPECT_TRUE((*reader)->Close());
}

// Any compressed file makes the whole stream one that decodes.
TEST(CombinedLogReader, DecodesWhenAnyFileIsCompressed) {
  TempDir dir;
  const std::string plain = dir.write("a.log", "a\n");
  const std::string compressed = dir.write("b.gz", testing::gzipMember("b\n", {}));
  // Each pair is a list of paths and the answer expected for it. The compressed file stands last
  // in the second list, so looking at the first file alone would give the wrong answer.
  for (const auto& [paths, decodes] : {std::pair{std::vector{plain, plain}, false},
                                       std::pair{std::vector{plain, compressed}, true}}) {
    auto reader = NewCombinedLogReader(paths);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ((*reader)->decodes(), decodes);
  }
}

// read(2) answers an empty buffer as it answers the end of a file.
TEST(CombinedLogReader, EmptyBufferSkipsNoFile) {
  TempDir dir;
  auto reader = NewCombinedLogReader({dir.write("a.log", "a\n"), dir.write("b.log", "b\n")});
  ASSERT_TRUE(reader) << reader.error().message();

  // No bytes with status ok is right here only because the buffer has no room; the read after it
  // must still start at the first file.
  ReadResult empty = (*reader)->Read({});

  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.status, ReadStatus::ok);
  EXPECT_EQ(testing::readToEnd(**reader, 4096).text, "a\nb\n");
}

TEST(CombinedLogReader, CloseReportsEveryFailureInFileOrder) {
  TempDir dir;
  std::string plain = dir.write("a.log", "a\n");
  std::string text = "text\n";
  std::string badTrailer = testing::gzipTrailer("other");
  std::string compressed =
      dir.write("b.gz", testing::gzipHeader() + testing::deflateRaw(text) + badTrailer);
  std::string fine = dir.write("c.log", "c\n");
  auto reader = NewCombinedLogReader({plain, compressed, fine});
  ASSERT_TRUE(reader) << reader.error().message();
  testing::readToEnd(**reader, 4096);

  testing::closeDescriptorOf(plain);
  testing::closeDescriptorOf(compressed);
  Status closed = (*reader)->Close();

  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "error closing readers: error closing readers: close " +
                                          plain + ": bad file descriptor; " +
                                          "error closing readers: gzip: invalid checksum; close " +
                                          compressed + ": bad file descriptor");
}

}  // namespace
}  // namespace geotally
