#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "tally/tally_entry.h"
#include "tally/tally_reader.h"
#include "totals/table_part.h"

namespace geotally {

// The keys of a run's sources cut into ranges, for threads to take a range
// at a time: where the ranges start, and the readers of the tallies for a
// range.

// The saved tallies of a run, opened, each to be read from its start.
using OpenTallies = std::vector<std::unique_ptr<TallyReader>>;

// The saved tallies a run reads: those it adds, and those it tells
// returning visitors by, which count for nothing.
struct RangeTallies {
  const OpenTallies& added;
  const OpenTallies& returning;

  bool empty() const { return added.empty() && returning.empty(); }
};

// What the ranges are for. A merge reads every source's entries in the
// range in key order; it is worth a range of its own only with many
// entries, since a tally's reader that stops inside a block reads the rest
// of it, which the next range reads again. A walk goes through the table's
// parts one after the other, whose keys no two share: its ranges are
// blocks of the number space small enough that the database's rows of one
// stay in the cache from part to part.
enum class RangeUse { merge, walk };

// Where the ranges start, in increasing order, the least key first: keys of
// numbers that split the table's entries (by its largest part: parts are
// chosen by hash, so it is a fair sample of them all) and the tallies'
// (from their blocks' first keys, the returning ones' too), each section
// of numbers starting a range of its own. A range may hold entries of several sections, but the
// texts all fall in the last one: where their blocks end depends on every text before. On one
// thread with tallies, one range: ranges would gain that thread nothing and cost it the blocks read
// twice.
std::vector<TallyEntry> rangeStarts(const TableParts& table, const RangeTallies& tallies,
                                    std::size_t threads, RangeUse use);

// Where each tally's reader starts for a range of keys from each of
// starts: skips[k][t] for start k and tally t.
using RangeSkips = std::vector<std::vector<TallyReader::SkipPoint>>;
RangeSkips rangeSkips(const OpenTallies& tallies, const std::vector<TallyEntry>& starts);

// Readers of the tallies for a range of keys, one for each tally (opened
// and not read yet) through its one open file, moved on to skips, a point
// for each tally (from the start without).
OpenTallies rangeReaders(const OpenTallies& tallies,
                         const std::vector<TallyReader::SkipPoint>* skips);

}  // namespace geotally
