#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tally/tally_entry.h"

namespace geotally {

// Chooses keys that split the entries of several tallies into ranges of
// about as many entries each, from the first keys of their blocks (which
// hold about as many entries each). Keeps a fixed sample of each tally's
// keys, so that its memory does not grow with their size.
class KeySplit {
 public:
  // The first keys of one tally's blocks, in order.
  void addTally(std::span<const TallyEntry> firstKeys);

  // Up to parts - 1 keys in increasing order, each once: range i holds the
  // keys from boundary i - 1 (or the least) up to boundary i (or the last).
  // Fewer when the tallies hold too few blocks to split that finely.
  std::vector<TallyEntry> boundaries(std::size_t parts) const;

 private:
  struct Sample {
    TallyEntry key;
    std::size_t blocks;  // how many blocks it stands for
  };
  std::vector<Sample> samples_;
};

}  // namespace geotally
