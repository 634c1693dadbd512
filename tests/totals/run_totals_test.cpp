#include "totals/run_totals.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "tally/key_split.h"
#include "tally/merged_entries.h"
#include "tally/tally_file.h"
#include "tally/tally_writer.h"
#include "testing/kept_entry.h"
#include "testing/tally_damage.h"
#include "testing/temp_dir.h"
#include "totals/entry_resolver.h"

namespace geotally {
namespace {

using Figures = std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>;

// The totals of one plain merge of sources, each distinct address resolved
// once, in order: what every split of the merge must give.
Result<CountryTotals> oneMerge(const GeoDatabase& db, const std::vector<EntrySource*>& sources) {
  MergedEntries merged(sources);
  EntryResolver resolver(db);
  TallyEntry entry;
  while (true) {
    Result<bool> more = merged.next(entry);
    if (!more) return std::unexpected(wrapError(more.error(), "error reading tally"));
    if (!*more) return std::move(resolver.finish());
    resolver.add(entry);
  }
}

Figures figuresOf(const CountryTotals& totals) {
  Figures figures;
  for (std::size_t k = 0; k < totals.keys.size(); ++k) {
    const CountryTotals::Figures& f = totals.figures[k];
    figures[totals.keys[k]] = {f.bytes, f.requests, f.addresses};
  }
  return figures;
}

// Tallies big enough to be split, whose keys overlap: tallies 0 and 2 share
// every key, and each has IPv4 and IPv6 addresses from every country and
// texts.
class MergedTallies : public ::testing::Test {
 protected:
  MergedTallies() {
    db_ = std::move(*OpenGeoDatabase(
        dir_.write("db.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                                 "0.0.0.0,99.255.255.255,US\n"
                                 "100.0.0.0,199.255.255.255,DE\n"
                                 "2000::,2fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,NL\n")))));
    for (std::uint32_t t = 0; t < 3; ++t) {
      TallyWriter writer{TallyRun{}};
      for (std::uint32_t i = 0; i < 30000; ++i) {
        writer.add({TallySection::ipv4, Uint128{(i * 2 + t % 2) * 65537u}, {}, i, 1 + t});
      }
      for (std::uint64_t i = 0; i < 5000; ++i) {
        writer.add({TallySection::ipv6, Uint128{0x2000 + i * 3 + t} << 112 | i, {}, 7, 1});
      }
      for (const char* text : {"-", "host", "x"}) writer.add({TallySection::text, 0, text, 1, 1});
      writer.finish();
      const char* names[] = {"t0.tally", "t1.tally", "t2.tally"};
      paths_.push_back(dir_.write(names[t], writer.pending()));
    }
  }

  // The tallies merged on as many threads.
  Result<Figures> merged(std::size_t threads) {
    Result<AddedTallies> tallies = AddedTallies::open(paths_);
    if (!tallies) return std::unexpected(tallies.error());
    Result<CountryTotals> totals = countryTotals(*db_, {}, *tallies, std::nullopt, threads);
    if (!totals) return std::unexpected(totals.error());
    return figuresOf(*totals);
  }

  testing::TempDir dir_;
  std::unique_ptr<GeoDatabase> db_;
  std::vector<std::string> paths_;
};

TEST_F(MergedTallies, SplitByKeysGivesTheTotalsOfOneMerge) {
  // The tallies do split into three ranges.
  KeySplit split;
  for (const std::string& path : paths_) split.addTally((*TallyReader::open(path))->blockStarts());
  ASSERT_EQ(split.rangeStarts(3).size(), 2u);

  const Result<Figures> one = merged(1);
  ASSERT_TRUE(one) << one.error().message();
  // Keys of tallies 0 and 2 count once: 60000 IPv4 addresses, 15000 IPv6
  // ones and three texts.
  std::uint64_t addresses = 0;
  for (const auto& [key, figures] : *one) addresses += std::get<2>(figures);
  EXPECT_EQ(addresses, 75003u);
  for (const std::size_t threads : {2u, 3u, 8u}) {
    const Result<Figures> split = merged(threads);
    ASSERT_TRUE(split) << split.error().message();
    EXPECT_EQ(*split, *one) << threads << " threads";
  }
}

TEST_F(MergedTallies, AFaultAnywhereIsToldAsOneMergeTellsIt) {
  // A flipped bit in the first range's blocks, and in a later range's.
  for (const std::size_t at : {std::size_t{50'000}, std::size_t{150'000}}) {
    std::string bytes;
    {
      std::ifstream in(paths_[1], std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_LT(at, bytes.size());
    std::string flipped = bytes;
    flipped[at] ^= 0x10;
    const std::string original = bytes;
    dir_.write("t1.tally", flipped);
    const Result<Figures> one = merged(1);
    const Result<Figures> split = merged(3);
    dir_.write("t1.tally", original);
    ASSERT_FALSE(one);
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().message(), one.error().message());
  }
}

// How many descriptors this process has open.
rlim_t openDescriptors() {
  rlim_t open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++open;
  }
  return open;
}

// Every range reads a tally through the one descriptor opened: with none
// to spare, and with the tally renamed over once opened, a merge on any
// number of threads reads what was opened.
TEST_F(MergedTallies, ReadEachTallyThroughTheOneDescriptorOpened) {
  const Result<Figures> one = merged(1);
  ASSERT_TRUE(one) << one.error().message();
  for (const std::size_t threads : {1u, 3u, 8u}) {
    const AddedTallies tallies = std::move(*AddedTallies::open(paths_));
    const std::string original = dir_.path("t1.original");
    std::filesystem::rename(paths_[1], original);
    dir_.write("t1.tally", "not a tally");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = openDescriptors();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const Result<CountryTotals> totals = countryTotals(*db_, {}, tallies, std::nullopt, threads);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    std::filesystem::rename(original, paths_[1]);
    ASSERT_TRUE(totals) << totals.error().message();
    EXPECT_EQ(figuresOf(*totals), *one) << threads << " threads";
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One part of a run's own entries, held in memory in key order.
class PartInMemory : public TablePart {
 public:
  explicit PartInMemory(std::span<const TallyEntry> entries) : entries_(entries) {}

  Result<bool> next(TallyEntry& entry) override {
    if (next_ == entries_.size()) return false;
    entry = entries_[next_++];
    return true;
  }
  std::size_t size(TallySection section) const override { return of(section).size(); }
  std::vector<TallyEntry> rangeStarts(TallySection section, std::size_t parts) const override {
    const std::span<const TallyEntry> entries = of(section);
    std::vector<TallyEntry> keys;
    for (std::size_t part = 1; part < parts; ++part) {
      const std::size_t at = part * entries.size() / parts;
      if (at != 0 && at != entries.size()) keys.push_back(entries[at]);
    }
    return keys;
  }
  TableParts split(std::span<const TallyEntry> starts) const override {
    TableParts ranges;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::size_t first = k == 0 ? 0 : before(starts[k]);
      const std::size_t end = k + 1 < starts.size() ? before(starts[k + 1]) : entries_.size();
      ranges.push_back(std::make_unique<PartInMemory>(entries_.subspan(first, end - first)));
    }
    return ranges;
  }

 private:
  std::size_t before(const TallyEntry& key) const {
    return static_cast<std::size_t>(
        std::partition_point(entries_.begin(), entries_.end(),
                             [&](const TallyEntry& e) { return compareKeys(e, key) < 0; }) -
        entries_.begin());
  }
  std::span<const TallyEntry> of(TallySection section) const {
    const auto first = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const TallyEntry& e) { return e.section >= section; });
    const auto end = std::find_if(first, entries_.end(),
                                  [&](const TallyEntry& e) { return e.section > section; });
    return {first, end};
  }

  std::span<const TallyEntry> entries_;
  std::size_t next_ = 0;
};

// Beside the tallies, a run's own table in parts, big enough to be saved in
// several ranges of keys: IPv4 addresses from every country, IPv6 ones,
// texts, counts too large for an entry, some keys the tallies' too.
class MergeSave : public MergedTallies {
 protected:
  static constexpr std::size_t kParts = 16;

  MergeSave() {
    std::mt19937 random(3);
    const auto before = [](const TallyEntry& a, const TallyEntry& b) {
      return compareKeys(a, b) < 0;
    };
    std::set<TallyEntry, decltype(before)> entries(before);
    for (std::uint32_t i = 0; i < 250000; ++i) {
      const std::uint32_t n = i % 100 == 0 ? i / 100 * 2 * 65537u : random();
      TallyEntry entry;
      if (i % 5 == 4) {
        entry.section = TallySection::ipv6;
        entry.number = (Uint128{0x2000 + n % 0x1000} << 112) | (Uint128{0xdb8} << 96) | n;
      } else if (i % 997 == 0) {
        entry.section = TallySection::text;
        entry.text = texts_.emplace_back("host-" + std::to_string(n));
      } else {
        entry.number = n;
      }
      entry.bytes = i % 1000 == 0 ? std::uint64_t{1} << 50 : n % 5000;
      entry.requests = 1 + i % 3;
      entries.insert(entry);
    }
    // Each key in one part, each part in key order, as a table's are.
    std::size_t next = 0;
    for (const TallyEntry& entry : entries) parts_[next++ % kParts].push_back(entry);
    run_.version = "1.0.0";
  }

  // What a merge reads: the table's parts or none, the tallies or none.
  struct Sources {
    TableParts table;
    AddedTallies tallies;
    std::vector<EntrySource*> all;
  };
  Sources sourcesOf(bool table, bool tallies, const RunSettings& settings = {}) {
    Sources sources;
    if (table) {
      for (const std::vector<TallyEntry>& part : parts_) {
        sources.table.push_back(std::make_unique<PartInMemory>(part));
        sources.all.push_back(sources.table.back().get());
      }
    }
    sources.tallies =
        std::move(*AddedTallies::open(tallies ? paths_ : std::vector<std::string>{}, settings));
    for (const std::unique_ptr<TallyReader>& tally : sources.tallies.tallies()) {
      sources.all.push_back(tally.get());
    }
    return sources;
  }

  // The totals of sources on as many threads, saved to path when given.
  Result<CountryTotals> totalsOf(const Sources& sources, std::size_t threads,
                                 const std::optional<std::string>& path = std::nullopt) {
    std::optional<TallySave> save;
    if (path) save = TallySave{*path, run_};
    return countryTotals(*db_, sources.table, sources.tallies, save, threads);
  }

  // The tally saved on as many threads, or its failure, and its totals.
  std::pair<Result<std::string>, Figures> saved(bool table, bool tallies, std::size_t threads) {
    const std::string path = dir_.path("saved.tally");
    Result<CountryTotals> totals = totalsOf(sourcesOf(table, tallies), threads, path);
    if (!totals) return {std::unexpected(totals.error()), {}};
    return {readFile(path), figuresOf(*totals)};
  }

  std::deque<std::string> texts_;
  std::vector<TallyEntry> parts_[kParts];
  TallyRun run_;
};

TEST_F(MergeSave, WritesTheTallyAndGivesTheTotalsOfOneMergeWithOrWithoutAFile) {
  for (const auto& [table, tallies] : {std::pair{true, false}, {false, true}, {true, true}}) {
    Sources once = sourcesOf(table, tallies);
    MergedEntries merged(once.all);
    const Result<std::string> bytes = encodeTally(run_, merged);
    ASSERT_TRUE(bytes);
    const Result<CountryTotals> totals = oneMerge(*db_, sourcesOf(table, tallies).all);
    ASSERT_TRUE(totals);
    for (const std::size_t threads : {1u, 2u, 5u}) {
      const auto [savedBytes, figures] = saved(table, tallies, threads);
      ASSERT_TRUE(savedBytes) << savedBytes.error().message();
      EXPECT_TRUE(*savedBytes == *bytes) << table << tallies << ", " << threads << " threads";
      EXPECT_EQ(figures, figuresOf(*totals)) << table << tallies << ", " << threads << " threads";
      // The same ranges without a file give the same totals.
      const Result<CountryTotals> alone = totalsOf(sourcesOf(table, tallies), threads);
      ASSERT_TRUE(alone) << alone.error().message();
      EXPECT_EQ(figuresOf(*alone), figuresOf(*totals)) << table << tallies << ", " << threads;
    }
  }
}

TEST_F(MergeSave, AFaultInATallyIsToldAsOneMergeTellsItAndNothingIsSaved) {
  const std::string bytes = readFile(paths_[1]);
  for (const std::size_t at : {std::size_t{50'000}, std::size_t{150'000}}) {
    std::string flipped = bytes;
    flipped[at] ^= 0x10;
    dir_.write("t1.tally", flipped);
    const Result<CountryTotals> one = oneMerge(*db_, sourcesOf(true, true).all);
    ASSERT_FALSE(one);
    const auto [savedBytes, figures] = saved(true, true, 3);
    const Result<CountryTotals> alone = totalsOf(sourcesOf(true, true), 3);
    dir_.write("t1.tally", bytes);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().message(), one.error().message());
    ASSERT_FALSE(savedBytes);
    EXPECT_EQ(savedBytes.error().message(), one.error().message());
    EXPECT_FALSE(std::filesystem::exists(dir_.path("saved.tally")));
  }
}

// A tally of many blocks with a key byte flipped in each block in turn:
// refused on every number of threads, saved or not, with the message of one
// merge, and nothing saved. Ranges end at blocks' first keys, so the flip
// makes a range stop inside the block before one, ahead of its checksum.
TEST_F(MergeSave, AFlippedKeyInAnyBlockIsRefusedOnEveryNumberOfThreads) {
  std::vector<testing::Kept> entries;
  for (std::uint32_t i = 0; i < 150000; ++i) {
    entries.push_back(testing::ipv4(i * 20000 + i % 7, i % 300, 1 + i % 2));
  }
  const std::string bytes = testing::encode(run_, entries);
  const std::vector<std::size_t> offsets = testing::lateKeyBytes(bytes);
  ASSERT_GE(offsets.size(), 16u);
  const std::string path = dir_.path("many.tally");
  for (std::size_t block = 0; block < offsets.size(); ++block) {
    SCOPED_TRACE("block " + std::to_string(block + 1));
    dir_.write("many.tally", testing::flippedAt(bytes, offsets[block]));
    std::unique_ptr<TallyReader> reader = std::move(*TallyReader::open(path));
    const Result<CountryTotals> one = oneMerge(*db_, {reader.get()});
    ASSERT_FALSE(one);
    const AddedTallies tallies = std::move(*AddedTallies::open({path}));
    for (const std::size_t threads : {1u, 2u, 4u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Result<CountryTotals> alone = countryTotals(*db_, {}, tallies, std::nullopt, threads);
      ASSERT_FALSE(alone);
      EXPECT_EQ(alone.error().message(), one.error().message());
      const Result<CountryTotals> saved =
          countryTotals(*db_, {}, tallies, TallySave{dir_.path("saved.tally"), run_}, threads);
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), one.error().message());
      EXPECT_FALSE(std::filesystem::exists(dir_.path("saved.tally")));
    }
  }
}

// The entries of sources as one merge gives them, each tally's in the
// excluded blocks left out and every IPv6 key cut to its /prefix network,
// neighbours of one network added up: computed apart, by masks.
std::vector<testing::Kept> adjustedByHand(const std::vector<EntrySource*>& table,
                                          const std::vector<EntrySource*>& tallies, unsigned prefix,
                                          const std::function<bool(const TallyEntry&)>& excluded) {
  std::map<std::tuple<TallySection, Uint128, std::string>, std::pair<std::uint64_t, std::uint64_t>>
      sums;
  const Uint128 network = ~(~Uint128{0} >> prefix);
  const auto take = [&](EntrySource& source, bool tally) {
    TallyEntry entry;
    while (*source.next(entry)) {
      if (tally && excluded(entry)) continue;
      const Uint128 key =
          entry.section == TallySection::ipv6 ? entry.number & network : entry.number;
      auto& [bytes, requests] = sums[{entry.section, key, std::string(entry.text)}];
      bytes += entry.bytes;
      requests += entry.requests;
    }
  };
  for (EntrySource* source : table) take(*source, false);
  for (EntrySource* source : tallies) take(*source, true);
  std::vector<testing::Kept> entries;
  for (const auto& [key, counts] : sums) {
    entries.push_back(
        {std::get<0>(key), std::get<1>(key), std::get<2>(key), counts.first, counts.second});
  }
  return entries;
}

// Cut to networks and with the tallies' excluded entries left out, the
// merge on any number of threads, saved or not, gives what one merge of the
// entries so adjusted gives: a range boundary never splits a network. The
// table holds enough IPv6 addresses, a few hundred in each network, for
// its ranges to start inside networks.
TEST_F(MergeSave, CutsNetworksAndLeavesOutAsOneMergeOfTheAdjustedEntries) {
  std::vector<TallyEntry> wide;
  for (std::uint32_t i = 0; i < 400000; ++i) {
    wide.push_back({TallySection::ipv6, Uint128{0x2001 + i % 2000} << 112 | i, {}, i % 900, 1});
  }
  std::sort(wide.begin(), wide.end(),
            [](const TallyEntry& a, const TallyEntry& b) { return compareKeys(a, b) < 0; });
  std::vector<TallyEntry> wideParts[kParts];
  for (std::size_t i = 0; i < wide.size(); ++i) wideParts[i % kParts].push_back(wide[i]);
  for (std::size_t p = 0; p < kParts; ++p) {
    std::vector<TallyEntry> merged;
    std::merge(parts_[p].begin(), parts_[p].end(), wideParts[p].begin(), wideParts[p].end(),
               std::back_inserter(merged),
               [](const TallyEntry& a, const TallyEntry& b) { return compareKeys(a, b) < 0; });
    parts_[p] = std::move(merged);
  }
  RunSettings settings;
  settings.excluded.add(AddressFamily::ipv4, {0x10000000, 0x1fffffff});
  settings.excluded.add(AddressFamily::ipv6,
                        {Uint128{0x24} << 120, Uint128{0x24} << 120 | ~Uint128{0} >> 8});
  const auto excluded = [](const TallyEntry& entry) {
    return (entry.section == TallySection::ipv4 && entry.number >> 28 == 1) ||
           (entry.section == TallySection::ipv6 && entry.number >> 120 == 0x24);
  };
  for (const unsigned prefix : {64u, 20u}) {
    settings.ipv6Prefix = prefix;
    for (const auto& [table, tallies] : {std::pair{true, false}, {false, true}, {true, true}}) {
      SCOPED_TRACE("/" + std::to_string(prefix) + (table ? " table" : "") +
                   (tallies ? " tallies" : ""));
      Sources raw = sourcesOf(table, tallies);
      const auto tallyStart = raw.all.begin() + static_cast<std::ptrdiff_t>(raw.table.size());
      const std::vector<testing::Kept> entries = adjustedByHand(
          {raw.all.begin(), tallyStart}, {tallyStart, raw.all.end()}, prefix, excluded);
      std::vector<TallyEntry> views;
      for (const testing::Kept& entry : entries) views.push_back(testing::viewOf(entry));
      PartInMemory whole(views);
      const Result<CountryTotals> one = oneMerge(*db_, {&whole});
      ASSERT_TRUE(one);
      const std::string bytes = testing::encode(run_, entries);
      for (const std::size_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Result<CountryTotals> alone = totalsOf(sourcesOf(table, tallies, settings), threads);
        ASSERT_TRUE(alone) << alone.error().message();
        EXPECT_EQ(figuresOf(*alone), figuresOf(*one));
        const std::string path = dir_.path("cut.tally");
        const Result<CountryTotals> saved =
            totalsOf(sourcesOf(table, tallies, settings), threads, path);
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(figuresOf(*saved), figuresOf(*one));
        EXPECT_TRUE(readFile(path) == bytes);
      }
    }
  }
}

// With no descriptors to spare, the merge still takes every thread, and
// saving it or not still works.
TEST_F(MergeSave, NeedsNoSecondDescriptorForATally) {
  const auto [expected, expectedFigures] = saved(true, true, 1);
  ASSERT_TRUE(expected) << expected.error().message();
  const Sources sources = sourcesOf(true, true);
  const Sources again = sourcesOf(true, true);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = openDescriptors();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Saving takes a descriptor of its own, for the file it writes.
  low.rlim_cur = openDescriptors() + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const Result<CountryTotals> savedTotals = totalsOf(sources, 4, dir_.path("short.tally"));
  low.rlim_cur = openDescriptors();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const Result<CountryTotals> alone = totalsOf(again, 4);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(savedTotals) << savedTotals.error().message();
  EXPECT_EQ(figuresOf(*savedTotals), expectedFigures);
  EXPECT_TRUE(readFile(dir_.path("short.tally")) == *expected);
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_EQ(figuresOf(*alone), expectedFigures);
}

// Each country's distinct addresses and, of those, the returning ones.
using Split = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

Split splitOf(const CountryTotals& totals) {
  Split split;
  for (std::size_t k = 0; k < totals.keys.size(); ++k) {
    split[totals.keys[k]] = {totals.figures[k].addresses, totals.figures[k].returning};
  }
  return split;
}

// A key counts once, as a returning visitor's when any returning tally
// holds it; a returning tally's own keys count for nothing.
TEST(ReturningSplit, EachKeyIsReturningWhenAReturningTallyHoldsIt) {
  using testing::ipv4;
  using testing::Kept;
  using testing::text;
  testing::TempDir dir;
  const std::unique_ptr<GeoDatabase> db = std::move(*OpenGeoDatabase(
      dir.write("db.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                              "0.0.0.0,99.255.255.255,US\n100.0.0.0,199.255.255.255,DE\n")))));
  const std::uint32_t us = 5 << 24;
  const std::uint32_t de = 150u << 24;
  struct Case {
    const char* what;
    std::vector<Kept> run;                     // the run's own entries, in key order
    std::vector<Kept> added;                   // an added tally's
    std::vector<std::vector<Kept>> returning;  // each returning tally's
    Split want;
  };
  const std::vector<Case> cases = {
      {"only in the run", {ipv4(us)}, {}, {{ipv4(us + 1)}}, {{"US", {1, 0}}}},
      {"only in a returning tally", {}, {ipv4(us)}, {{ipv4(de)}}, {{"US", {1, 0}}}},
      {"in both", {ipv4(us), ipv4(de)}, {}, {{ipv4(de)}}, {{"US", {1, 0}}, {"DE", {1, 1}}}},
      {"in two returning tallies", {ipv4(us)}, {}, {{ipv4(us)}, {ipv4(us)}}, {{"US", {1, 1}}}},
      {"in the run and the added tally", {ipv4(us)}, {ipv4(us)}, {{ipv4(us)}}, {{"US", {1, 1}}}},
      {"added and returning",
       {},
       {ipv4(us), ipv4(de)},
       {{ipv4(us)}, {ipv4(de - 1)}},
       {{"US", {1, 1}}, {"DE", {1, 0}}}},
      {"texts",
       {text("host"), text("x")},
       {},
       {{ipv4(us), text("x"), text("y")}},
       {{"Invalid IP address.", {2, 1}}}},
      {"no returning entries", {ipv4(us)}, {}, {{}}, {{"US", {1, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TallyEntry> own;
    for (const Kept& entry : c.run) own.push_back(testing::viewOf(entry));
    std::vector<std::string> returningPaths;
    for (std::size_t t = 0; t < c.returning.size(); ++t) {
      returningPaths.push_back(
          dir.write("r" + std::to_string(t), testing::encode({}, c.returning[t])));
    }
    const std::vector<std::string> addedPaths = {dir.write("a", testing::encode({}, c.added))};
    const AddedTallies added = std::move(*AddedTallies::open(addedPaths));
    const ReturningTallies returning = std::move(*ReturningTallies::open(returningPaths));
    for (const std::size_t threads : {1u, 3u}) {
      TableParts table;
      table.push_back(std::make_unique<PartInMemory>(own));
      const Result<CountryTotals> totals =
          countryTotals(*db, table, added, returning, std::nullopt, threads);
      ASSERT_TRUE(totals) << totals.error().message();
      EXPECT_EQ(splitOf(*totals), c.want) << threads << " threads";
    }
  }
}

// The keys of tallies, as entries that own their texts.
std::vector<testing::Kept> keysOf(const std::vector<std::string>& paths) {
  std::vector<testing::Kept> keys;
  for (const std::string& path : paths) {
    std::unique_ptr<TallyReader> reader = std::move(*TallyReader::open(path));
    TallyEntry entry;
    while (*reader->next(entry)) {
      keys.push_back({entry.section, entry.number, std::string(entry.text), 0, 0});
    }
  }
  return keys;
}

// The run's table and tally 2 added, told returning visitors by tallies 0
// and 1 (which share every key of tally 2's), cut into ranges on several
// threads, saved or not: the returning visitors are the addresses of the
// counted keys that the returning tallies hold, counted alone; the rest of
// the figures and the tally saved are those of the run without them.
TEST_F(MergeSave, ReturningVisitorsAreTheCountedKeysTheReturningTalliesHold) {
  const auto before = [](const testing::Kept& a, const testing::Kept& b) {
    return compareKeys(testing::viewOf(a), testing::viewOf(b)) < 0;
  };
  std::set<testing::Kept, decltype(before)> seen(before);
  for (const testing::Kept& key : keysOf({paths_[0], paths_[1]})) seen.insert(key);
  std::set<testing::Kept, decltype(before)> counted(before);
  for (const std::vector<TallyEntry>& part : parts_) {
    for (const TallyEntry& entry : part) {
      counted.insert({entry.section, entry.number, std::string(entry.text), 1, 1});
    }
  }
  for (const testing::Kept& key : keysOf({paths_[2]})) counted.insert(key);
  std::vector<TallyEntry> returningOnes;
  for (const testing::Kept& key : counted) {
    if (seen.contains(key)) returningOnes.push_back(testing::viewOf(key));
  }
  ASSERT_GT(returningOnes.size(), 30000u);
  TableParts alone;
  alone.push_back(std::make_unique<PartInMemory>(returningOnes));
  const Result<CountryTotals> expectedReturning = countryTotals(*db_, alone, {}, std::nullopt, 1);
  ASSERT_TRUE(expectedReturning);

  const AddedTallies added = std::move(*AddedTallies::open({paths_[2]}));
  const std::string addedAlone = dir_.path("added.tally");
  ASSERT_TRUE(
      countryTotals(*db_, sourcesOf(true, false).table, added, TallySave{addedAlone, run_}, 1));
  const Result<CountryTotals> whole =
      countryTotals(*db_, sourcesOf(true, false).table, added, std::nullopt, 1);
  ASSERT_TRUE(whole);
  const ReturningTallies returning = std::move(*ReturningTallies::open({paths_[0], paths_[1]}));
  for (const std::size_t threads : {1u, 2u, 5u, 8u}) {
    for (const bool save : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (save ? ", saved" : ""));
      const std::string path = dir_.path("split.tally");
      std::optional<TallySave> saving;
      if (save) saving = TallySave{path, run_};
      const Result<CountryTotals> totals =
          countryTotals(*db_, sourcesOf(true, false).table, added, returning, saving, threads);
      ASSERT_TRUE(totals) << totals.error().message();
      EXPECT_EQ(figuresOf(*totals), figuresOf(*whole));
      for (std::size_t k = 0; k < totals->keys.size(); ++k) {
        const std::string& key = totals->keys[k];
        const std::size_t at = expectedReturning->indexes.contains(key)
                                   ? expectedReturning->indexes.at(key)
                                   : CountryTotals::kNoIndex;
        EXPECT_EQ(totals->figures[k].returning,
                  at == CountryTotals::kNoIndex ? 0 : expectedReturning->figures[at].addresses)
            << key;
      }
      if (save) {
        EXPECT_TRUE(readFile(path) == readFile(addedAlone));
      }
    }
  }
}

}  // namespace
}  // namespace geotally
