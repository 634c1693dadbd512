#include "tally/key_split.h"

#include <algorithm>

namespace geotally {
namespace {

constexpr std::size_t samplesPerTally = 64;

}  // namespace

void KeySplit::addTally(std::span<const TallyEntry> firstKeys) {
  const std::size_t stride = std::max<std::size_t>(1, firstKeys.size() / samplesPerTally);
  for (std::size_t at = 0; at < firstKeys.size(); at += stride) {
    samples_.push_back({firstKeys[at], std::min(stride, firstKeys.size() - at)});
  }
}

std::vector<TallyEntry> KeySplit::boundaries(std::size_t parts) const {
  std::vector<Sample> sorted = samples_;
  std::sort(sorted.begin(), sorted.end(), [](const Sample& a, const Sample& b) {
    return compareKeys(a.key, b.key) < 0;
  });
  std::size_t total = 0;
  for (const Sample& sample : sorted) total += sample.blocks;

  // Boundary i is the first key with i / parts of the blocks before it.
  std::vector<TallyEntry> keys;
  std::size_t before = 0;
  std::size_t next = 1;
  for (const Sample& sample : sorted) {
    if (next >= parts) break;
    if (before * parts >= next * total && before > 0 &&
        (keys.empty() || compareKeys(keys.back(), sample.key) < 0)) {
      keys.push_back(sample.key);
      ++next;
    }
    before += sample.blocks;
  }
  return keys;
}

}  // namespace geotally
