#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"
#include "tally/tally_entry.h"
#include "tally/tally_reader.h"

namespace geotally {

// Saved tallies cut into ranges of keys, for merging them on several
// threads: how many threads, where the ranges start, and the readers of a
// range.

// How many threads may merge the tallies, of `threads`: each opens every
// tally again for each range but the first, within the descriptors to spare.
std::size_t tallyThreads(std::size_t threads, std::size_t tallies);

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

// Appends to sources what a range of keys reads the tallies at paths
// through: for the first range (no skips) the readers given, opened and not
// read yet; for the others readers of their own, kept in own and moved on
// to skips, a point for each tally.
Status addRangeReaders(const std::vector<std::string>& paths,
                       const std::vector<TallyReader*>& readers,
                       const std::vector<TallyReader::SkipPoint>* skips,
                       std::vector<std::unique_ptr<TallyReader>>& own,
                       std::vector<EntrySource*>& sources);

}  // namespace geotally
