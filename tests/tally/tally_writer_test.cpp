// Entries encoded ahead in runs, then written, give the bytes of the same
// entries added one by one.
#include "tally/tally_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tally/tally_format.h"
#include "testing/kept_entry.h"

namespace geotally {
namespace {

using testing::Kept;
using testing::viewOf;

TallyRun sampleRun() {
  TallyRun run;
  run.start = Instant{1'700'000'000, 5};
  run.version = "1.0.0";
  return run;
}

std::string oneByOne(const std::vector<Kept>& entries) {
  return testing::encode(sampleRun(), entries);
}

// The entries as runs that end before each of cuts (positions into
// entries) and where the section changes; the texts as blocks encoded
// apart.
std::string inRuns(const std::vector<Kept>& entries, std::vector<std::size_t> cuts) {
  std::sort(cuts.begin(), cuts.end());
  TallyWriter writer(sampleRun());
  TallyWriter texts = TallyWriter::blocksOnly();
  std::size_t cut = 0;
  for (std::size_t at = 0; at < entries.size();) {
    if (entries[at].section == TallySection::text) {
      // Taken out now and then, as the blocks close.
      texts.add(viewOf(entries[at++]));
      if (at % 100 == 0) writer.addBlocks(texts.takeBlocks(TallyWriter::OpenBlock::keep));
      continue;
    }
    EncodedRun run(entries[at].section);
    do {
      run.add(viewOf(entries[at++]));
      while (cut < cuts.size() && cuts[cut] < at) ++cut;
    } while (at < entries.size() && entries[at].section == run.section &&
             !(cut < cuts.size() && cuts[cut] == at));
    writer.addRun(run);
  }
  writer.addBlocks(texts.takeBlocks(TallyWriter::OpenBlock::close));
  writer.finish();
  return writer.pending();
}

// Where blocks start in a tally's bytes, as entry positions.
std::vector<std::size_t> blockStarts(const std::string& tally, std::size_t headerSize) {
  std::vector<std::size_t> starts;
  std::size_t entries = 0;
  for (std::size_t at = headerSize; tally[at] == tallyFormat::kEntriesBlock;) {
    starts.push_back(entries);
    entries += getFixed(tally.data() + at + 2, 4);
    at += tallyFormat::kBlockHeadSize + getFixed(tally.data() + at + 6, 4) +
          tallyFormat::kChecksumSize;
  }
  return starts;
}

std::size_t headerSize() { return oneByOne({}).size() - tallyFormat::kEndRecordSize; }

// IPv4 entries of eight bytes each (a key of one byte, one of requests, six
// of bytes), so that the first block's payload is exactly the target: the
// block closes right at it.
std::vector<Kept> exactBlocks(std::size_t count) {
  std::vector<Kept> entries;
  for (std::size_t i = 0; i < count; ++i) {
    entries.push_back({TallySection::ipv4, i, "", std::uint64_t{1} << 40, 1});
  }
  return entries;
}

// Every section, with IPv6 keys far apart (differences of up to 128 bits)
// and counts of every width.
std::vector<Kept> mixed(std::mt19937_64& random, std::size_t ipv4, std::size_t ipv6,
                        std::size_t texts) {
  std::vector<Kept> entries;
  const auto count = [&] { return random() >> (random() % 64); };
  Uint128 number = random() % 1000;
  for (std::size_t i = 0; i < ipv4; ++i) {
    entries.push_back({TallySection::ipv4, number, "", count(), count()});
    number += 1 + random() % (random() % 2 == 0 ? 3 : 5000);
  }
  std::vector<Uint128> numbers;
  for (std::size_t i = 0; i < ipv6; ++i) {
    const Uint128 wide = Uint128{random()} << 64 | random();
    numbers.push_back(i % 3 == 0 ? wide : wide >> (random() % 128));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (const Uint128 n : numbers) entries.push_back({TallySection::ipv6, n, "", count(), count()});
  std::vector<std::string> words;
  for (std::size_t i = 0; i < texts; ++i) words.push_back("host-" + std::to_string(random()));
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  for (const std::string& word : words) entries.push_back({TallySection::text, 0, word, 3, 1});
  return entries;
}

TEST(TallyWriterRuns, GiveTheBytesOfEntriesAddedOneByOne) {
  std::mt19937_64 random(7);
  const std::vector<Kept> exact = exactBlocks(20000);
  const std::string exactTally = oneByOne(exact);
  ASSERT_EQ(getFixed(exactTally.data() + headerSize() + 6, 4), tallyFormat::kBlockTarget);
  const std::vector<std::size_t> starts = blockStarts(exactTally, headerSize());
  ASSERT_GE(starts.size(), 4u);

  const std::vector<Kept> several = mixed(random, 30000, 8000, 500);
  const std::vector<std::size_t> severalStarts = blockStarts(oneByOne(several), headerSize());
  const std::vector<Kept> small = mixed(random, 300, 300, 0);
  std::vector<std::size_t> everyEntry(small.size());
  for (std::size_t i = 0; i < everyEntry.size(); ++i) everyEntry[i] = i;
  const std::vector<Kept> texts = mixed(random, 0, 0, 3000);
  const std::vector<Kept> none;
  struct Case {
    const char* what;
    const std::vector<Kept>& entries;
    std::vector<std::size_t> cuts;
  };
  const Case cases[] = {
      {"one run", exact, {}},
      {"a run a block", exact, starts},
      {"runs that start at a block's first entry and the one after",
       exact,
       {starts[1], starts[2] + 1, starts[3] - 1}},
      {"a run of one entry at a block's start", exact, {starts[1], starts[1] + 1}},
      {"cuts mid-block and at every section", several, {1, 100, 20000, 29999, 30000, 30001}},
      {"a run a block, across sections", several, severalStarts},
      {"a run an entry", small, everyEntry},
      {"nothing but texts", texts, {}},
      {"no entries", none, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(inRuns(c.entries, c.cuts), oneByOne(c.entries)) << c.what;
}

TEST(TallyWriterRuns, AgreeWithEntriesAddedOneByOneUnderRandomCuts) {
  std::mt19937_64 random(11);
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<Kept> entries =
        mixed(random, random() % 20000, random() % 6000, random() % 50);
    const std::string expected = oneByOne(entries);
    for (int split = 0; split < 5; ++split) {
      std::vector<std::size_t> cuts;
      const std::size_t count = random() % 40;
      for (std::size_t i = 0; i < count && !entries.empty(); ++i) {
        cuts.push_back(random() % entries.size());
      }
      ASSERT_EQ(inRuns(entries, cuts), expected) << "trial " << trial << ", split " << split;
    }
  }
}

}  // namespace
}  // namespace geotally
