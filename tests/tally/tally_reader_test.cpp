// Tallies written and read back, and every way a tally can be bad.
#include "tally/tally_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tally/tally_format.h"
#include "tally/tally_writer.h"
#include "testing/kept_entry.h"
#include "testing/tally_damage.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::encode;
using testing::ipv4;
using testing::ipv6;
using testing::Kept;
using testing::text;
using testing::viewOf;

struct ReadBack {
  TallyRun run;
  std::vector<Kept> entries;
};

// Reads a tally to its end under the name "t", which is why the expected messages begin with "read
// t: ". On a failure the entries read so far are dropped and only the error is returned.
Result<ReadBack> readAll(std::string_view bytes) {
  Result<std::unique_ptr<TallyReader>> reader = TallyReader::fromBytes(bytes, "t");
  if (!reader) return std::unexpected(reader.error());
  ReadBack back{(*reader)->run(), {}};
  TallyEntry entry;
  while (true) {
    Result<bool> more = (*reader)->next(entry);
    if (!more) return std::unexpected(more.error());
    if (!*more) return back;
    // The text is copied because the entry's view holds only until the next call of next().
    back.entries.push_back(
        {entry.section, entry.number, std::string(entry.text), entry.bytes, entry.requests});
  }
}

// A window of about a day with every field set. The instants have different nanoseconds, so that
// two fields read in the wrong order would not compare equal.
TallyRun sampleRun() {
  TallyRun run;
  run.start = Instant{1'700'000'000, 5};
  run.end = Instant{1'700'086'400, 0};
  run.linesRead = 1000;
  run.counted = 990;
  run.firstCounted = Instant{1'700'000'001, 999'999'999};
  run.lastCounted = Instant{1'700'086'399, 1};
  run.version = "1.0.0";
  return run;
}

LoggedRun loggedRun(std::uint8_t first, std::string host) {
  LoggedRun logged;
  logged.id[0] = first;
  logged.id[15] = 0x5a;
  logged.host = std::move(host);
  logged.start = Instant{1'700'000'000, 0};
  if (first % 2 == 0) logged.end = Instant{1'700'086'400, 250};
  return logged;
}

// Keys of every section, with neighbours that share much, counts that need
// every varint length, and enough IPv4 addresses for several blocks.
std::vector<Kept> sampleEntries() {
  std::vector<Kept> entries;
  // Keys are two apart, from 7 to 40005, and byte counts rise from 0 to 19,539,023, which takes
  // from one to four varint bytes.
  for (std::uint32_t i = 0; i < 20000; ++i) entries.push_back(ipv4(i * 2 + 7, i * 977, 1 + i % 3));
  // The highest IPv4 address, with counts close to 2^64 that need ten varint bytes each.
  entries.push_back(ipv4(0xffffffff, ~std::uint64_t{0} - 4, ~std::uint64_t{0}));
  entries.push_back(ipv6(1, 0, 0));
  entries.push_back(ipv6(Uint128{0x20010db8} << 96 | 5));
  entries.push_back(ipv6(~Uint128{0}));
  entries.push_back(text("-"));
  // This text and the next three look like addresses but are not in the usual form: a leading
  // zero, a trailing space, a port and capital letters. That keeps them among the texts.
  entries.push_back(text("01.2.3.4"));
  entries.push_back(text("1.2.3.4 "));
  entries.push_back(text("1.2.3.4:80"));
  entries.push_back(text("2001:DB8::1"));
  // Texts are ordered by unsigned bytes, so 0xff sorts after "x". With signed bytes the last two
  // entries would be out of order.
  entries.push_back(text(std::string(300, 'x') + "\xff"));
  entries.push_back(text("\xff"));
  return entries;
}

TEST(TallyFormat, ChecksumIsCrc32c) {
  // The widely published check value of CRC-32C.
  EXPECT_EQ(crc32c("123456789"), 0xe3069283u);
  EXPECT_EQ(crc32c(""), 0u);
}

TEST(TallyFormat, VarintsHaveOneFormEach) {
  // Each case alone, read a byte at a time, and followed by more bytes, read
  // a word at a time.
  const std::string more(16, '\x01');
  for (const Uint128 value :
       {Uint128{0}, Uint128{127}, Uint128{128}, Uint128{1} << 40, Uint128{~std::uint64_t{0}} >> 8,
        Uint128{~std::uint64_t{0}}, Uint128{1} << 111, ~Uint128{0}}) {
    std::string bytes;
    putVarint(bytes, value);
    for (const std::string& input : {bytes, bytes + more}) {
      std::size_t at = 0;
      Uint128 back = 1;
      EXPECT_TRUE(getVarint(input, at, back, 128));
      EXPECT_TRUE(back == value);
      EXPECT_EQ(at, bytes.size());
      if (value >> 64 != 0) continue;
      at = 0;
      std::uint64_t narrow = 1;
      EXPECT_TRUE(getVarint64(input, at, narrow));
      EXPECT_EQ(narrow, static_cast<std::uint64_t>(value));
      EXPECT_EQ(at, bytes.size());
    }
  }
  struct Bad {
    std::string bytes;
    unsigned bits;
    bool badWithMore;  // whether bytes after it cannot make it good
  };
  for (const Bad& bad : {Bad{std::string("\x80\x00", 2), 64, true},
                         Bad{std::string("\xff\x80\x00", 3), 64, true}, Bad{"\x81", 64, false},
                         Bad{"", 64, false}, Bad{std::string("\xff\xff\xff\xff\x1f", 5), 32, true},
                         Bad{std::string(10, '\xff') + "\x01", 64, true},
                         Bad{std::string(15, '\xff') + std::string(1, '\0'), 128, true}}) {
    std::vector<std::string> inputs = {bad.bytes};
    if (bad.badWithMore) inputs.push_back(bad.bytes + more);
    for (const std::string& input : inputs) {
      std::size_t at = 0;
      Uint128 value;
      EXPECT_FALSE(getVarint(input, at, value, bad.bits)) << ::testing::PrintToString(input);
      if (bad.bits != 64) continue;
      at = 0;
      std::uint64_t narrow;
      EXPECT_FALSE(getVarint64(input, at, narrow)) << ::testing::PrintToString(input);
    }
  }
}

TEST(TallyReader, ReadsBackWhatWasWrittenAndEncodesItAlike) {
  const std::vector<Kept> entries = sampleEntries();
  const std::string bytes = encode(sampleRun(), entries);
  const Result<ReadBack> back = readAll(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->run, sampleRun());
  EXPECT_TRUE(back->entries == entries);
  // Encoding what was read must give the same bytes again, so a tally that is read and saved
  // unchanged does not differ.
  EXPECT_EQ(encode(back->run, back->entries), bytes);
  // Several blocks of IPv4 addresses, about two bytes of key each.
  EXPECT_LT(bytes.size(), 20000 * 6);
}

TEST(TallyReader, ReadsTheRunsATallyHolds) {
  TallyRun run = sampleRun();
  // Given in any order, written in the order of their identities.
  run.runs = {loggedRun(9, "web2"), loggedRun(2, ""), loggedRun(4, std::string(255, 'h'))};
  const Result<ReadBack> back = readAll(encode(run, {ipv4(1)}));
  ASSERT_TRUE(back) << back.error().message();
  std::sort(run.runs.begin(), run.runs.end(),
            [](const LoggedRun& a, const LoggedRun& b) { return a.id < b.id; });
  EXPECT_EQ(back->run, run);
}

TEST(TallyReader, ReadsRunsWithoutOptionalInstantsAndNoEntries) {
  TallyRun run;
  // The start of year 1, a negative number of seconds, so the sign must survive. The end and the
  // first and last counted instants stay unset.
  run.start = Instant{-62'135'596'800, 0};
  const std::string bytes = encode(run, {});
  const Result<ReadBack> back = readAll(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->run, run);
  EXPECT_TRUE(back->entries.empty());
}

// Rewrites the checksum of the record that starts at `at` and ends at
// `end`, after a test has changed it.
void reseal(std::string& bytes, std::size_t at, std::size_t end) {
  const std::uint32_t crc = crc32c(std::string_view(bytes).substr(at, end - at));
  std::string sealed;
  putFixed(sealed, crc, 4);
  // The checksum stands right after the bytes it covers. It is replaced in place, so later offsets
  // do not move.
  bytes.replace(end, 4, sealed);
}

// Overwrites size bytes without changing the length. Unless the record is then resealed, a reader
// that checks the checksum stops there and does not reach the changed value.
void patch(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  std::string patched;
  putFixed(patched, value, size);
  bytes.replace(at, size, patched);
}

TEST(TallyReader, RefusesEveryKindOfBadTally) {
  const TallyRun run = sampleRun();
  const std::string good = encode(run, {ipv4(1, 100000), ipv4(2, 100000), ipv6(3), text("x")});
  // Fixed fields, the version text, no runs, the settings and the checksum.
  const std::size_t header = testing::headerSize(good);
  const std::size_t endRecord = good.size() - tallyFormat::kEndRecordSize;
  // The first block: head at `header`, two entries of five bytes each.
  const std::size_t block1 = header;
  const std::size_t block1End = block1 + tallyFormat::kBlockHeadSize + 10;

  std::string newer = good;
  patch(newer, 8, tallyFormat::kVersion + 1, 4);
  std::string older = good;
  patch(older, 8, 0, 4);
  // With runs: the list starts after the version text and its count.
  TallyRun withRuns = run;
  withRuns.runs = {loggedRun(1, "a"), loggedRun(2, "b")};
  const std::string held = encode(withRuns, {ipv4(1)});
  const std::size_t runsStart = 78 + run.version.size() + 4;
  const std::size_t runSize = tallyFormat::kRunFixedSize + 1;
  const std::size_t heldHeader = testing::headerSize(held) - tallyFormat::kChecksumSize;
  std::string runsSwapped = held;
  std::swap_ranges(runsSwapped.begin() + static_cast<std::ptrdiff_t>(runsStart),
                   runsSwapped.begin() + static_cast<std::ptrdiff_t>(runsStart + runSize),
                   runsSwapped.begin() + static_cast<std::ptrdiff_t>(runsStart + runSize));
  reseal(runsSwapped, 0, heldHeader);
  std::string runFlags = held;
  runFlags[runsStart + 16 + 12] = 0x02;
  reseal(runFlags, 0, heldHeader);
  std::string runNoEnd = held;
  runNoEnd[runsStart + runSize + 16 + 12] = 0;  // the second run has an end
  reseal(runNoEnd, 0, heldHeader);
  std::string runHostFlipped = held;
  runHostFlipped[runsStart + runSize - 1] ^= 0x20;
  std::string manyRuns = held;
  patch(manyRuns, runsStart - 4, 1'000'000, 4);
  reseal(manyRuns, 0, heldHeader);
  std::string badHeader = good;
  badHeader[20] ^= 0x10;
  std::string flipped = good;
  flipped[block1 + tallyFormat::kBlockHeadSize + 1] ^= 0x01;
  std::string moreEntries = good;
  patch(moreEntries, block1 + 2, 3, 4);
  reseal(moreEntries, block1, block1End);
  std::string hugeCount = good;
  patch(hugeCount, block1 + 2, 0xffffffff, 4);
  reseal(hugeCount, block1, block1End);
  std::string hugeSize = good;
  patch(hugeSize, block1 + 6, 0xfffffff0, 4);
  std::string endClaims = good;
  patch(endClaims, endRecord + 1, 7, 8);
  reseal(endClaims, endRecord, good.size() - 4);
  std::string flags = good;
  flags[12] = 0x08;
  reseal(flags, 0, header - 4);

  std::vector<Kept> fullBlock;
  // Entries of five bytes (two for the first key): the block is full after
  // the last of these.
  for (std::uint32_t i = 0; i < 6554; ++i) fullBlock.push_back(ipv4(1000 + i, 100000));
  std::vector<Kept> backwards = fullBlock;
  backwards.push_back(ipv4(5));
  std::vector<Kept> repeatedAcross = fullBlock;
  repeatedAcross.push_back(ipv4(7553));
  // A block is read a few KiB at a time: a bit flipped far into a full one
  // is told by its checksum all the same, whether the entries it breaks
  // come before the checksum is read or not.
  std::string lateFlip = encode(run, fullBlock);
  lateFlip[block1 + tallyFormat::kBlockHeadSize + 20000] ^= 0x01;
  std::string lateBreak = encode(run, fullBlock);
  lateBreak[block1 + tallyFormat::kBlockHeadSize + 20000] = '\x80';
  std::string fewerEntries = good;
  patch(fewerEntries, block1 + 2, 1, 4);
  reseal(fewerEntries, block1, block1End);
  std::string earlyBlock = encode(run, {ipv4(1), ipv4(3)});
  // Two blocks of one section where the first is far from full.
  {
    std::string second = encode(run, {ipv4(9)});
    const std::string_view block = std::string_view(second).substr(
        header, second.size() - header - tallyFormat::kEndRecordSize);
    earlyBlock.insert(earlyBlock.size() - tallyFormat::kEndRecordSize, block);
  }

  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "read t: empty file, not a tally"},
      {"other file", "{\"US\": 1}", "read t: not a tally (no GEOTALLY at its start)"},
      {"short magic", "GEOTAL", "read t: header: unexpected EOF"},
      {"later version", newer, "read t: format version 4 is newer than this program reads (3)"},
      {"version 0", older, "read t: unknown format version 0"},
      {"runs out of order", runsSwapped, "read t: header: invalid run description"},
      {"unknown run flags", runFlags, "read t: header: invalid run description"},
      {"a run's end without its flag", runNoEnd, "read t: header: invalid run description"},
      {"flipped bit in a host", runHostFlipped, "read t: header: checksum mismatch"},
      {"more runs than the file holds", manyRuns, "read t: header: unexpected EOF"},
      {"cut in header", good.substr(0, 40), "read t: header: unexpected EOF"},
      {"flipped header bit", badHeader, "read t: header: checksum mismatch"},
      {"unknown flags", flags, "read t: header: invalid run description"},
      {"cut in block", good.substr(0, block1 + 12), "read t: block 1: unexpected EOF"},
      {"cut before end", good.substr(0, endRecord), "read t: block 4: unexpected EOF"},
      {"cut in end", good.substr(0, good.size() - 3), "read t: end: unexpected EOF"},
      {"flipped block bit", flipped, "read t: block 1: checksum mismatch"},
      {"block claims more entries", moreEntries,
       "read t: block 1: entry 3: the block ends before this entry"},
      {"flipped bit far into a block", lateFlip, "read t: block 1: checksum mismatch"},
      {"broken entry far into a block", lateBreak, "read t: block 1: checksum mismatch"},
      {"block claims fewer entries", fewerEntries, "read t: block 1: bytes after its last entry"},
      {"block claims very many", hugeCount,
       "read t: block 1: claims 4294967295 entries in 10 bytes"},
      {"block claims a huge size", hugeSize, "read t: block 1: unexpected EOF"},
      {"end claims more entries", endClaims,
       "read t: end: claims 7 entries in 3 blocks, the file holds 4 in 3"},
      {"bytes after the end", good + "x", "read t: bytes after the end record"},
      {"repeated in a block", encode(run, {ipv4(1), ipv4(1)}),
       "read t: block 1: entry 2: key repeated"},
      {"repeated across blocks", encode(run, repeatedAcross),
       "read t: block 2: entry 1: key repeated"},
      {"out of order across blocks", encode(run, backwards),
       "read t: block 2: entry 1: keys out of order"},
      {"texts out of order", encode(run, {text("b"), text("a")}),
       "read t: block 1: entry 2: keys out of order"},
      {"text repeated", encode(run, {text("ab"), text("ab")}),
       "read t: block 1: entry 2: key repeated"},
      {"sections out of order", encode(run, {text("a"), ipv4(1)}),
       "read t: block 2: sections out of order"},
      {"address among texts", encode(run, {text("1.2.3.4")}),
       "read t: block 1: entry 1: an address in its usual form among the texts"},
      {"empty text", encode(run, {text("")}), "read t: block 1: entry 1: empty address text"},
      {"block cut early", earlyBlock, "read t: block 2: begins before the block before it is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ReadBack> back = readAll(c.bytes);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), c.message);
  }
}

TallySettings sampleSettings() {
  TallySettings settings;
  settings.crawlers = CrawlerSetting::leftOut;
  settings.ipv6Prefix = 56;
  settings.excluded.add(AddressFamily::ipv4, {0x0a000000, 0x0affffff});
  settings.excluded.add(AddressFamily::ipv4, {0xffffffff, 0xffffffff});
  settings.excluded.add(AddressFamily::ipv6,
                        {Uint128{0x20010db8} << 96, ~Uint128{0} >> 32 | Uint128{0x20010db8} << 96});
  settings.excluded.add(AddressFamily::ipv6, {~Uint128{0}, ~Uint128{0}});
  return settings;
}

// A tally says what its counts leave out and how they count; one of
// version 2, from before it did, left nothing out and counted by address.
TEST(TallyReader, ReadsTheSettingsAndThoseAnOlderVersionImplies) {
  TallyRun run = sampleRun();
  run.runs = {loggedRun(2, "web1")};
  run.settings = sampleSettings();
  const std::string bytes = encode(run, {ipv4(1), ipv6(2)});
  const Result<ReadBack> back = readAll(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->run, run);
  EXPECT_EQ(encode(back->run, back->entries), bytes);

  // The same tally as version 2 wrote it: no settings before the checksum.
  run.settings = {};
  std::string older = encode(run, {ipv4(1), ipv6(2)});
  const std::size_t checksumAt = testing::headerSize(older) - tallyFormat::kChecksumSize;
  older.erase(checksumAt - tallyFormat::kSettingsFixedSize, tallyFormat::kSettingsFixedSize);
  patch(older, 8, 2, 4);
  reseal(older, 0, checksumAt - tallyFormat::kSettingsFixedSize);
  run.settings = sampleSettings();
  const Result<ReadBack> olderBack = readAll(older);
  ASSERT_TRUE(olderBack) << olderBack.error().message();
  EXPECT_EQ(olderBack->run.settings, TallySettings{});
  EXPECT_EQ(olderBack->run.settings.ipv6Prefix, 128u);
  EXPECT_TRUE(olderBack->entries == back->entries);
}

// Settings the writer would not write are refused, and a count of ranges
// the file cannot hold is told before anything is kept for it.
TEST(TallyReader, RefusesBadSettings) {
  TallyRun run = sampleRun();
  run.settings = sampleSettings();
  const std::string good = encode(run, {ipv4(1)});
  const std::size_t checksumAt = testing::headerSize(good) - tallyFormat::kChecksumSize;
  // The settings' fixed part, then two IPv4 ranges of 8 bytes and two IPv6
  // ranges of 32.
  const std::size_t settings = checksumAt - tallyFormat::kSettingsFixedSize - 2 * 8 - 2 * 32;
  const std::size_t v4Ranges = settings + tallyFormat::kSettingsFixedSize;
  const std::size_t v6Ranges = v4Ranges + 2 * 8;
  struct Case {
    std::string name;
    std::size_t at;
    std::uint64_t value;
    std::size_t size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown flag", settings, 0x03, 1, "read t: header: invalid settings"},
      {"prefix 0", settings + 1, 0, 1, "read t: header: invalid settings"},
      {"prefix 129", settings + 1, 129, 1, "read t: header: invalid settings"},
      {"IPv4 ranges out of order", v4Ranges + 8, 0x01000000, 4, "read t: header: invalid settings"},
      {"a range that ends before it starts", v4Ranges + 4, 0x09ffffff, 4,
       "read t: header: invalid settings"},
      {"ranges that touch", v4Ranges + 8, 0x0b000000, 4, "read t: header: invalid settings"},
      {"IPv6 ranges that overlap", v6Ranges + 32 + 8, std::uint64_t{0x20010db8} << 32, 8,
       "read t: header: invalid settings"},
      {"more ranges than the file holds", settings + 6, 100'000'000, 4,
       "read t: header: unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    patch(bytes, c.at, c.value, c.size);
    reseal(bytes, 0, checksumAt);
    const Result<ReadBack> back = readAll(bytes);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message(), c.message);
  }
}

TEST(TallyReader, NamesTheFileItCannotOpenOrRead) {
  const testing::TempDir dir;
  const Result<std::unique_ptr<TallyReader>> missing = TallyReader::open(dir.path("none.tally"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + dir.path("none.tally") + ": no such file or directory");
  const Result<std::unique_ptr<TallyReader>> directory = TallyReader::open(dir.path(""));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir.path("") + ": is a directory");
  // A FIFO with no writer is refused at once, not waited on; a device
  // likewise.
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const Result<std::unique_ptr<TallyReader>> other = TallyReader::open(path);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "read " + path + ": not a regular file");
  }
}

// A merge that stops inside a block has counted entries of it, and the next
// range starts at a block found from the blocks' first keys: the rest of
// the block is checked, and the next block must start past the last entry.
TEST(TallyReader, ChecksTheRestOfTheBlockItStopsIn) {
  const TallyRun run = sampleRun();
  std::vector<Kept> fullBlock;
  for (std::uint32_t i = 0; i < 6554; ++i) fullBlock.push_back(ipv4(1000 + i, 100000));
  std::string flipped = encode(run, fullBlock);
  const std::size_t payload = testing::headerSize(flipped) + tallyFormat::kBlockHeadSize;
  flipped[payload + 20000] ^= 0x01;
  std::vector<Kept> backwards = fullBlock;
  backwards.push_back(ipv4(5));
  std::vector<Kept> repeated = fullBlock;
  repeated.push_back(ipv4(1001));

  struct Case {
    std::string name;
    std::string bytes;
    std::size_t read;     // entries read before the check
    std::string message;  // empty: the check passes
  };
  const std::vector<Case> cases = {
      {"stopped at a block's first entry", flipped, 1, ""},
      {"stopped inside a damaged block", flipped, 2, "read t: block 1: checksum mismatch"},
      {"stopped inside a good block", encode(run, fullBlock), 100, ""},
      {"next block starts before the last entry", encode(run, backwards), 2,
       "read t: block 2: entry 1: keys out of order"},
      {"next block starts at the last entry", encode(run, repeated), 2,
       "read t: block 2: entry 1: key repeated"},
      {"next block starts past the last entry given", encode(run, repeated), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TallyReader> reader = std::move(*TallyReader::fromBytes(c.bytes, "t"));
    TallyEntry entry;
    for (std::size_t i = 0; i < c.read; ++i) ASSERT_TRUE(reader->next(entry).value_or(false));
    const Status checked = reader->checkRestOfBlock();
    EXPECT_EQ(checked ? "" : checked.error().message(), c.message);
  }
}

// Readers made from one share its file and its description, and each reads
// from the start at offsets of its own, in any order.
TEST(TallyReader, AnotherReaderReadsTheSameFileOnItsOwn) {
  const testing::TempDir dir;
  const std::vector<Kept> entries = sampleEntries();
  TallyRun run = sampleRun();
  run.runs = {loggedRun(1, "web1")};
  const std::string path = dir.write("t.tally", encode(run, entries));
  std::unique_ptr<TallyReader> first = std::move(*TallyReader::open(path));
  std::vector<std::unique_ptr<TallyReader>> others;
  others.push_back(first->another());
  others.push_back(first->another());
  // The file at the path replaced: the readers read what was opened.
  std::filesystem::rename(dir.write("new.tally", "replaced"), path);
  std::vector<std::vector<Kept>> read(others.size());
  TallyEntry entry;
  for (bool more = true; more;) {
    more = false;
    for (std::size_t r = 0; r < others.size(); ++r) {
      // The second reader goes two entries for each of the first's.
      for (std::size_t step = 0; step <= r; ++step) {
        Result<bool> got = others[r]->next(entry);
        ASSERT_TRUE(got) << got.error().message();
        if (!*got) break;
        more = true;
        read[r].push_back(
            {entry.section, entry.number, std::string(entry.text), entry.bytes, entry.requests});
      }
    }
  }
  for (std::size_t r = 0; r < others.size(); ++r) {
    EXPECT_TRUE(read[r] == entries) << r;
    EXPECT_EQ(others[r]->run(), run) << r;
  }
}

TEST(TallyReader, SkipsToTheBlockOfAKeyAndStillChecksTheEnd) {
  const std::vector<Kept> entries = sampleEntries();
  const std::string bytes = encode(sampleRun(), entries);
  Result<std::unique_ptr<TallyReader>> reader = TallyReader::fromBytes(bytes, "t");
  ASSERT_TRUE(reader);
  // IPv4 blocks, then one of IPv6, with every number among them.
  const std::vector<BlockStart> starts = (*reader)->blockStarts();
  // With one IPv6 block at the end, more than three starts means that the third is an IPv4 block,
  // as the key below needs.
  ASSERT_GT(starts.size(), 3u);
  std::uint64_t numbers = 0;
  for (const BlockStart& start : starts) numbers += start.entries;
  EXPECT_EQ(numbers, entries.size() - 7);  // all but the texts

  // A key inside the third block: reading starts at that block's first
  // entry and goes on to the end, whose counts still add up.
  const TallyEntry key{TallySection::ipv4, starts[2].firstKey.number + 2, {}, 0, 0};
  (*reader)->skipTo(key);
  std::vector<Kept> read;
  TallyEntry entry;
  while (true) {
    Result<bool> more = (*reader)->next(entry);
    ASSERT_TRUE(more) << more.error().message();
    if (!*more) break;
    read.push_back(
        {entry.section, entry.number, std::string(entry.text), entry.bytes, entry.requests});
  }
  ASSERT_FALSE(read.empty());
  // The key sought is the second of its block, since keys are two apart. Skipping goes by whole
  // blocks, so the entry before it is read as well and the caller must pass over it.
  EXPECT_TRUE(read.front().number == starts[2].firstKey.number);
  // Compared from the back, so what was read must be exactly the tail of the entries, the texts
  // included, with none missing or repeated.
  EXPECT_TRUE(std::equal(read.rbegin(), read.rend(), entries.rbegin()));
}

// The points of many keys, found in one pass: before the first block, at
// a block's first key, inside blocks, past the last block of numbers. Each
// moves a reader to the last block whose first key is at most its key.
TEST(TallyReader, SkipPointsOfManyKeysFindTheirBlocks) {
  const std::vector<Kept> entries = sampleEntries();
  const std::string bytes = encode(sampleRun(), entries);
  const std::vector<BlockStart> starts = (*TallyReader::fromBytes(bytes, "t"))->blockStarts();
  ASSERT_GE(starts.size(), 3u);
  const auto ipv4 = [](Uint128 number) { return TallyEntry{TallySection::ipv4, number, {}, 0, 0}; };
  const Uint128 second = starts[1].firstKey.number;
  const Uint128 third = starts[2].firstKey.number;
  const std::vector<TallyEntry> keys = {ipv4(0), ipv4(second), ipv4(second + 1), ipv4(third + 2),
                                        TallyEntry{TallySection::text, 0, "z", 0, 0}};
  const std::vector<TallyEntry> firstRead = {ipv4(entries.front().number), ipv4(second),
                                             ipv4(second), ipv4(third), starts.back().firstKey};
  const std::vector<TallyReader::SkipPoint> points =
      (*TallyReader::fromBytes(bytes, "t"))->skipPoints(keys);
  ASSERT_EQ(points.size(), keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    SCOPED_TRACE(k);
    std::unique_ptr<TallyReader> reader = std::move(*TallyReader::fromBytes(bytes, "t"));
    reader->skipTo(points[k]);
    // From the block's first entry to the end, whose counts still add up.
    std::size_t read = 0;
    TallyEntry entry;
    while (true) {
      const Result<bool> more = reader->next(entry);
      ASSERT_TRUE(more) << more.error().message();
      if (!*more) break;
      if (read++ == 0) {
        EXPECT_EQ(compareKeys(entry, firstRead[k]), 0);
      }
    }
    const auto from = std::find_if(entries.begin(), entries.end(), [&](const Kept& kept) {
      return kept.section == firstRead[k].section && kept.number == firstRead[k].number;
    });
    EXPECT_EQ(read, static_cast<std::size_t>(entries.end() - from));
  }
}

}  // namespace
}  // namespace geotally
