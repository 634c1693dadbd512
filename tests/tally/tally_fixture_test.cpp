// A tally written by geotally 1.0.0 (format version 1), kept as it was
// written: it must read as it did then and its entries encode to the same
// blocks, so that tallies saved by one version stay readable by the next.
// It names no runs, and stands for one whose identity is made from its
// bytes: that identity is written into the tallies merged from it, so it
// must never change.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tally/tally_format.h"
#include "tally/tally_reader.h"
#include "tally/tally_writer.h"

namespace geotally {
namespace {

struct Expected {
  TallySection section;
  Uint128 number;
  std::string text;
  std::uint64_t requests;
  std::uint64_t bytes;
};

// Made by
//   geotally countries.bin --log-file=fixture.log --date-from=2026-11-12T00:00:00
//            --date-to=2026-11-13T00:00:00 --save-tally=v1.tally
// from a log of twelve lines, nine of them in the window.
TEST(TallyFixture, VersionOneReadsAndEncodesAsWritten) {
  std::ifstream in(std::string(GEOTALLY_SOURCE_DIR) + "/tests/tally/fixtures/v1.tally",
                   std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string bytes = content.str();
  ASSERT_EQ(bytes.size(), 241u);

  Result<std::unique_ptr<TallyReader>> reader = TallyReader::fromBytes(bytes, "v1.tally");
  ASSERT_TRUE(reader) << reader.error().message();
  TallyRun run;
  const std::int64_t day = 1794441600;  // 2026-11-12T00:00:00Z
  run.start = Instant{day, 0};
  run.end = Instant{day + 86400, 0};
  run.linesRead = 12;
  run.counted = 9;
  run.firstCounted = Instant{day + 8 * 3600, 0};
  run.lastCounted = Instant{day + 16 * 3600, 0};
  run.version = "1.0.0";
  LoggedRun itself;
  // 128-bit FNV-1a of the header, the first block's head and checksum and
  // the end record.
  itself.id = {0x42, 0x36, 0x2c, 0x63, 0x18, 0xbc, 0xb9, 0x28,
               0x42, 0xf7, 0xf6, 0x16, 0x2d, 0x23, 0x6e, 0x02};
  itself.start = run.start;
  itself.end = run.end;
  run.runs = {itself};
  EXPECT_EQ((*reader)->run(), run);

  const Uint128 mapped = Uint128{0xffff} << 32;
  const Uint128 documentation = Uint128{0x20010db8} << 96;
  const std::vector<Expected> expected = {
      {TallySection::ipv4, 0xc0000201, "", 2, 150},                    // 192.0.2.1
      {TallySection::ipv4, 0xc00002c8, "", 1, ~std::uint64_t{0} - 4},  // 192.0.2.200, -5 bytes
      {TallySection::ipv4, 0xc6336407, "", 1, 0},                      // 198.51.100.7
      {TallySection::ipv6, mapped | 0xc0000201, "", 1, 7},             // ::ffff:192.0.2.1
      {TallySection::ipv6, documentation | 1, "", 1, 300000},          // 2001:db8::1
      {TallySection::ipv6,
       documentation | Uint128{0x00010002} << 64 | Uint128{0x00030004} << 32 | 0x00050006, "", 1,
       1},  // 2001:db8:1:2:3:4:5:6
      {TallySection::text, 0, "-", 1, 2},
      {TallySection::text, 0, "192.0.2.01", 1, 3},
  };
  TallyWriter writer((*reader)->run());
  std::size_t count = 0;
  TallyEntry entry;
  while (true) {
    const Result<bool> more = (*reader)->next(entry);
    ASSERT_TRUE(more) << more.error().message();
    if (!*more) break;
    ASSERT_LT(count, expected.size());
    const Expected& want = expected[count++];
    EXPECT_EQ(entry.section, want.section) << count;
    EXPECT_TRUE(entry.number == want.number) << count;
    EXPECT_EQ(entry.text, want.text) << count;
    EXPECT_EQ(entry.requests, want.requests) << count;
    EXPECT_EQ(entry.bytes, want.bytes) << count;
    writer.add(entry);
  }
  EXPECT_EQ(count, expected.size());
  writer.finish();
  // The blocks and the end record, after a header of the version written
  // that adds the run's count, the run and the settings.
  const std::size_t oldHeader = 78 + run.version.size() + 4;
  const std::size_t newHeader =
      oldHeader + 4 + tallyFormat::kRunFixedSize + tallyFormat::kSettingsFixedSize;
  EXPECT_EQ(writer.pending().substr(newHeader), bytes.substr(oldHeader));
}

}  // namespace
}  // namespace geotally
