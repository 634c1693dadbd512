#include "parser/tally_ranges.h"

#include <algorithm>

#include "tally/key_split.h"

namespace geotally {
namespace {

// A range is worth a thread of its own only with this many blocks (of about
// 3,500 entries each) to merge.
constexpr std::size_t kBlocksPerRange = 8;
constexpr std::size_t kRangesPerThread = 4;

}  // namespace

std::vector<TallyEntry> tallyBoundaries(const std::vector<TallyReader*>& readers,
                                        std::size_t threads) {
  if (threads <= 1) return {};
  KeySplit split;
  std::size_t blocks = 0;
  for (TallyReader* reader : readers) {
    const std::vector<BlockStart> starts = reader->blockStarts();
    blocks += starts.size();
    split.addTally(starts);
  }
  // More ranges than threads, so that a range that takes longer (IPv6
  // addresses take longer than IPv4 ones) leaves the others more to do.
  const std::size_t ranges = std::min(kRangesPerThread * threads, blocks / kBlocksPerRange);
  return ranges > 1 ? split.boundaries(ranges) : std::vector<TallyEntry>{};
}

RangeSkips rangeSkips(const std::vector<TallyReader*>& readers,
                      const std::vector<TallyEntry>& keys) {
  RangeSkips skips(keys.size(), std::vector<TallyReader::SkipPoint>(readers.size()));
  for (std::size_t t = 0; t < readers.size(); ++t) {
    const std::vector<TallyReader::SkipPoint> points = readers[t]->skipPoints(keys);
    for (std::size_t k = 0; k < keys.size(); ++k) skips[k][t] = points[k];
  }
  return skips;
}

std::vector<std::unique_ptr<TallyReader>> rangeReaders(
    const std::vector<TallyReader*>& readers, const std::vector<TallyReader::SkipPoint>* skips) {
  std::vector<std::unique_ptr<TallyReader>> range;
  for (std::size_t t = 0; t < readers.size(); ++t) {
    range.push_back(readers[t]->another());
    if (skips != nullptr) range.back()->skipTo((*skips)[t]);
  }
  return range;
}

}  // namespace geotally
