#include "parser/merged_tallies.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "tally/key_split.h"
#include "tally/tally_writer.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using Figures = std::map<std::string, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>;

Figures figuresOf(const CountryTotals& totals) {
  Figures figures;
  for (std::size_t k = 0; k < totals.keys.size(); ++k) {
    const CountryTotals::Tally& tally = totals.totals[k];
    figures[totals.keys[k]] = {tally.bytes, tally.requests, tally.addresses};
  }
  return figures;
}

// Tallies big enough to be split, whose keys overlap: tallies 0 and 2 share
// every key, and each has IPv4 and IPv6 addresses from every country and
// texts.
class MergedTallies : public ::testing::Test {
 protected:
  MergedTallies() {
    db_ = std::move(*OpenGeoDatabase(dir_.write(
        "db.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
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
    std::vector<std::unique_ptr<TallyReader>> readers;
    std::vector<TallyReader*> pointers;
    for (const std::string& path : paths_) {
      Result<std::unique_ptr<TallyReader>> reader = TallyReader::open(path);
      if (!reader) return std::unexpected(reader.error());
      readers.push_back(std::move(*reader));
      pointers.push_back(readers.back().get());
    }
    Result<CountryTotals> totals = resolveTallies(*db_, paths_, pointers, threads);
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
  ASSERT_EQ(split.boundaries(3).size(), 2u);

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

// A thread opens every tally again for each range but the first: with
// descriptors to spare for one thread's ranges only, the merge takes no
// more threads than that.
TEST_F(MergedTallies, SplitsNoFurtherThanDescriptorsAllow) {
  const Result<Figures> one = merged(1);
  ASSERT_TRUE(one) << one.error().message();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // merged() opens the three tallies, then the spare ones are counted.
  rlimit low = before;
  low.rlim_cur = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++low.rlim_cur;
  }
  low.rlim_cur += 3 + 3;
  ASSERT_LE(low.rlim_cur, before.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const Result<Figures> split = merged(3);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(*split, *one);
}

}  // namespace
}  // namespace geotally
