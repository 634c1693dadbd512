#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "tally/tally_entry.h"
#include "tally/tally_reader.h"

namespace geotally {

// Saved tallies cut into ranges of keys, for merging them on several
// threads: where the ranges start, and the readers of a range.

// Keys that split the merge of the tallies into ranges of about as many
// entries, for `threads` threads, from where their blocks start: more
// ranges than threads, none when the tallies are too small to split.
std::vector<TallyEntry> tallyBoundaries(const std::vector<TallyReader*>& readers,
                                        std::size_t threads);

// Where each tally's reader starts for a range of keys from each of keys,
// in increasing order: skips[k][t] for key k and tally t.
using RangeSkips = std::vector<std::vector<TallyReader::SkipPoint>>;
RangeSkips rangeSkips(const std::vector<TallyReader*>& readers,
                      const std::vector<TallyEntry>& keys);

// Readers of the tallies for a range of keys, one for each of readers (the
// tallies, opened and not read yet) through the same open file, moved on
// to skips, a point for each tally (from the start without).
std::vector<std::unique_ptr<TallyReader>> rangeReaders(
    const std::vector<TallyReader*>& readers, const std::vector<TallyReader::SkipPoint>* skips);

}  // namespace geotally
