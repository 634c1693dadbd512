#include "tally/key_split.h"

#include <algorithm>

namespace geotally {
namespace {

constexpr std::size_t kSamplesPerTally = 64;

}  // namespace

void KeySplit::addTally(std::span<const BlockStart> blocks) {
  // A sample at every stride-th block, standing for the entries of the
  // blocks up to the next.
  const std::size_t stride = std::max<std::size_t>(1, blocks.size() / kSamplesPerTally);
  for (std::size_t at = 0; at < blocks.size(); at += stride) {
    std::uint64_t entries = 0;
    for (std::size_t b = at; b < std::min(at + stride, blocks.size()); ++b) {
      entries += blocks[b].entries;
    }
    samples_.push_back({blocks[at].firstKey, entries});
  }
}

std::vector<TallyEntry> KeySplit::rangeStarts(std::size_t parts) const {
  std::vector<Sample> sorted = samples_;
  std::sort(sorted.begin(), sorted.end(),
            [](const Sample& a, const Sample& b) { return compareKeys(a.key, b.key) < 0; });
  std::uint64_t total = 0;
  for (const Sample& sample : sorted) total += sample.entries;

  // Boundary i is the first key with about i / parts of the entries before
  // it.
  std::vector<TallyEntry> keys;
  std::uint64_t before = 0;
  std::size_t next = 1;
  for (const Sample& sample : sorted) {
    if (next >= parts) break;
    if (before * parts >= next * total && before > 0 &&
        (keys.empty() || compareKeys(keys.back(), sample.key) < 0)) {
      keys.push_back(sample.key);
      ++next;
    }
    before += sample.entries;
  }
  return keys;
}

}  // namespace geotally
