#include "totals/returning_keys.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "testing/listed_entries.h"

namespace geotally {
namespace {

using testing::ListedEntries;
using testing::numberEntry;
using testing::textEntry;

constexpr auto v4 = TallySection::ipv4;
constexpr auto v6 = TallySection::ipv6;
// Numbers of sources: one, a few read alongside, and more, merged first.
constexpr std::size_t kCounts[] = {1, 2, ReturningKeys::kAlongside + 1};

// The sources of a case, listed, and as ReturningKeys takes them.
struct Sources {
  std::deque<ListedEntries> listed;
  std::vector<EntrySource*> pointers;

  explicit Sources(const std::vector<std::vector<TallyEntry>>& lists,
                   std::optional<std::size_t> failAt = {}) {
    for (const std::vector<TallyEntry>& list : lists) {
      listed.emplace_back(list, listed.empty() ? failAt : std::nullopt);
      pointers.push_back(&listed.back());
    }
  }
};

// Keys at the edges of each section, asked of in order, against one
// source and against the same keys spread over several that share some:
// a key is held when any source holds it, whatever section it is of.
TEST(ReturningKeys, TellsTheKeysAnySourceHolds) {
  struct Asked {
    TallyEntry key;
    bool held;
  };
  const std::vector<Asked> asked = {{numberEntry(v4, 0), false},
                                    {numberEntry(v4, 1), true},
                                    {numberEntry(v4, 2), false},
                                    {numberEntry(v4, 5), true},
                                    {numberEntry(v4, 0xffffffff), true},
                                    {numberEntry(v6, 0), false},
                                    {numberEntry(v6, 3), true},
                                    {numberEntry(v6, ~Uint128{0}), true},
                                    {textEntry(""), false},
                                    {textEntry("a"), true},
                                    {textEntry("ab"), false},
                                    {textEntry("b"), true}};
  std::vector<std::vector<std::vector<TallyEntry>>> cases = {
      {{numberEntry(v4, 1), numberEntry(v4, 5), numberEntry(v4, 0xffffffff), numberEntry(v6, 3),
        numberEntry(v6, ~Uint128{0}), textEntry("a"), textEntry("b")}},
      {{numberEntry(v4, 1), numberEntry(v6, 3), textEntry("b")},
       {},
       {numberEntry(v4, 1), numberEntry(v4, 5), numberEntry(v6, ~Uint128{0}), textEntry("a")},
       {numberEntry(v4, 0xffffffff), textEntry("a")}},
  };
  // More sources than are read alongside: the same keys, merged first.
  cases.push_back(cases.back());
  cases.back().resize(ReturningKeys::kAlongside + 2);
  for (const auto& lists : cases) {
    Sources sources(lists);
    ReturningKeys keys(sources.pointers, std::nullopt, std::nullopt);
    for (const Asked& key : asked) {
      EXPECT_EQ(keys.holds(key.key), key.held)
          << lists.size() << " sources, key " << static_cast<std::uint64_t>(key.key.number) << " "
          << key.key.text;
    }
    EXPECT_TRUE(keys.readRest());
  }
}

// Reading the rest goes as far as the first key past the range, whether
// asked of nothing or of a key near its start, and no further: the next
// range reads on from there.
TEST(ReturningKeys, ReadsTheRestUpToTheRangesEnd) {
  const std::vector<TallyEntry> entries = {numberEntry(v4, 1), numberEntry(v4, 2),
                                           numberEntry(v6, 1), numberEntry(v6, 4),
                                           numberEntry(v6, 9), textEntry("a")};
  for (const std::size_t count : kCounts) {
    for (const bool ask : {false, true}) {
      std::vector<std::vector<TallyEntry>> lists(count);
      lists[0] = entries;
      Sources sources(lists);
      ReturningKeys keys(sources.pointers, numberEntry(v4, 2), numberEntry(v6, 4));
      if (ask) {
        EXPECT_TRUE(keys.holds(numberEntry(v4, 2)));
      }
      EXPECT_TRUE(keys.readRest());
      EXPECT_EQ(sources.listed[0].given(), 4u) << count << " sources, asked: " << ask;
    }
  }
}

// A source that fails is told at the next key it is asked of, and the
// failure comes back as it was, whatever the other sources hold.
TEST(ReturningKeys, AFailureIsToldAndComesBack) {
  for (const std::size_t count : kCounts) {
    // Only the first fails; the others hold the key asked of after.
    std::vector<std::vector<TallyEntry>> lists(count, {numberEntry(v4, 5)});
    lists[0] = {numberEntry(v4, 1), numberEntry(v4, 5)};
    Sources sources(lists, 1);
    ReturningKeys keys(sources.pointers, std::nullopt, std::nullopt);
    keys.holds(numberEntry(v4, 1));  // held, or the failure is met already
    keys.holds(numberEntry(v4, 5));
    EXPECT_TRUE(keys.failed()) << count << " sources";
    const Status rest = keys.readRest();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().message(), "read x: block 1: checksum mismatch");
  }
}

}  // namespace
}  // namespace geotally
