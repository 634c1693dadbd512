#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geodb/geo_database.h"
#include "parser/country_totals.h"
#include "support/error.h"
#include "tally/tally_entry.h"
#include "tally/tally_reader.h"

namespace geotally {

// The totals of the merged sources: each distinct address resolved once, in
// database order. Reading failures come as "error reading tally: ...".
Result<CountryTotals> resolveMerged(const GeoDatabase& db,
                                    const std::vector<EntrySource*>& sources);

// The same for saved tallies alone, on up to `threads` threads: each merges
// and resolves a range of keys of its own, through readers that start at
// the range's first block, and the ranges' totals are added up. readers are
// the tallies at paths, opened and not read yet; the first range reads
// them. Tallies too small to be worth splitting are merged on this thread.
Result<CountryTotals> resolveTallies(const GeoDatabase& db, const std::vector<std::string>& paths,
                                     const std::vector<TallyReader*>& readers,
                                     std::size_t threads);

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
