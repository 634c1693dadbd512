#include "totals/key_ranges.h"

#include <algorithm>
#include <cassert>

#include "tally/key_split.h"

namespace geotally {
namespace {

// More ranges than threads, so that a range that takes longer (IPv6
// addresses take longer than IPv4 ones) leaves the others more to do, and
// a writer starts early.
constexpr std::size_t kRangesPerThread = 4;
// A range of a merge is worth its own with about this many of the table's
// entries, or this many of the tallies' blocks (of about 3,500 entries
// each).
constexpr std::size_t kMergeRangeEntries = std::size_t{1} << 16;
constexpr std::size_t kMergeRangeBlocks = 8;
// A walk's blocks: as many as share the entries out at this many each, at
// most kMaxWalkBlocks of each family. Every block costs a cut of each part
// and a walk that starts afresh; 64 keep a block's rows of a database of
// several megabytes within the processor's cache, and cost a quarter of
// what 256 do.
constexpr std::size_t kWalkBlockEntries = 8;
constexpr std::size_t kMaxWalkBlocks = 64;

// How many ranges a section of the table is cut into.
std::size_t tableRanges(std::size_t largestPart, std::size_t parts, std::size_t threads,
                        RangeUse use) {
  if (use == RangeUse::walk) {
    return std::clamp<std::size_t>(largestPart / kWalkBlockEntries, 1, kMaxWalkBlocks);
  }
  return std::clamp<std::size_t>(largestPart * parts / kMergeRangeEntries, 1,
                                 kRangesPerThread * threads);
}

// The table's starts: each section of numbers, and the keys that split it.
std::vector<TallyEntry> tableStarts(const TableParts& table, std::size_t threads, RangeUse use) {
  std::vector<TallyEntry> starts;
  for (const TallySection section : {TallySection::ipv4, TallySection::ipv6}) {
    const auto largest = std::max_element(
        table.begin(), table.end(),
        [&](const auto& a, const auto& b) { return a->size(section) < b->size(section); });
    if (largest == table.end()) break;
    starts.emplace_back().section = section;
    const std::size_t ranges = tableRanges((*largest)->size(section), table.size(), threads, use);
    const std::vector<TallyEntry> split = (*largest)->rangeStarts(section, ranges);
    starts.insert(starts.end(), split.begin(), split.end());
  }
  return starts;
}

// The tallies' starts: none when they are too small to split.
std::vector<TallyEntry> tallyStarts(const RangeTallies& tallies, std::size_t threads) {
  if (threads <= 1) return {};
  KeySplit split;
  std::size_t blocks = 0;
  for (const OpenTallies* group : {&tallies.added, &tallies.returning}) {
    for (const std::unique_ptr<TallyReader>& tally : *group) {
      const std::vector<BlockStart> starts = tally->blockStarts();
      blocks += starts.size();
      split.addTally(starts);
    }
  }
  const std::size_t ranges = std::min(kRangesPerThread * threads, blocks / kMergeRangeBlocks);
  return ranges > 1 ? split.rangeStarts(ranges) : std::vector<TallyEntry>{};
}

}  // namespace

std::vector<TallyEntry> rangeStarts(const TableParts& table, const RangeTallies& tallies,
                                    std::size_t threads, RangeUse use) {
  assert(use == RangeUse::merge || tallies.empty());
  if (threads <= 1 && !tallies.empty()) return {TallyEntry{}};
  std::vector<TallyEntry> starts = tableStarts(table, threads, use);
  const std::vector<TallyEntry> fromTallies = tallyStarts(tallies, threads);
  starts.insert(starts.end(), fromTallies.begin(), fromTallies.end());
  std::erase_if(starts, [](const TallyEntry& key) { return key.section == TallySection::text; });
  starts.emplace_back();  // the least key
  const auto before = [](const TallyEntry& a, const TallyEntry& b) {
    return compareKeys(a, b) < 0;
  };
  std::sort(starts.begin(), starts.end(), before);
  const auto same = [](const TallyEntry& a, const TallyEntry& b) { return compareKeys(a, b) == 0; };
  starts.erase(std::unique(starts.begin(), starts.end(), same), starts.end());
  return starts;
}

RangeSkips rangeSkips(const OpenTallies& tallies, const std::vector<TallyEntry>& starts) {
  RangeSkips skips(starts.size(), std::vector<TallyReader::SkipPoint>(tallies.size()));
  for (std::size_t t = 0; t < tallies.size(); ++t) {
    const std::vector<TallyReader::SkipPoint> points = tallies[t]->skipPoints(starts);
    for (std::size_t k = 0; k < starts.size(); ++k) skips[k][t] = points[k];
  }
  return skips;
}

OpenTallies rangeReaders(const OpenTallies& tallies,
                         const std::vector<TallyReader::SkipPoint>* skips) {
  assert(skips == nullptr || skips->size() == tallies.size());
  OpenTallies range;
  for (std::size_t t = 0; t < tallies.size(); ++t) {
    range.push_back(tallies[t]->another());
    if (skips != nullptr) range.back()->skipTo((*skips)[t]);
  }
  return range;
}

}  // namespace geotally
