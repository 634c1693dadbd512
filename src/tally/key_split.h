#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tally/tally_entry.h"

namespace geotally {

// Chooses keys that split the entries of several tallies into ranges of
// about as many entries each, from where their blocks start. Keeps a fixed
// sample of each tally's blocks, so that its memory does not grow with
// their size.
class KeySplit {
 public:
  // Where one tally's blocks start, in order.
  void addTally(std::span<const BlockStart> blocks);

  // Where ranges after the first start: up to parts - 1 keys in increasing
  // order, each once. Range i holds the keys from start i - 1 (or the
  // least) up to start i (or the last). Fewer when the tallies hold too few
  // blocks to split that finely.
  std::vector<TallyEntry> rangeStarts(std::size_t parts) const;

 private:
  struct Sample {
    TallyEntry key;
    std::uint64_t entries;  // of the blocks it stands for
  };
  std::vector<Sample> samples_;
};

}  // namespace geotally
