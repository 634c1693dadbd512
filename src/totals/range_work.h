#pragma once

#include <cstddef>
#include <vector>

#include "geodb/geo_database.h"
#include "support/error.h"
#include "tally/tally_entry.h"
#include "tally/tally_file.h"
#include "totals/adjusted_entries.h"
#include "totals/country_totals.h"
#include "totals/key_ranges.h"

namespace geotally {

// The totals of a run's sources, range by range on up to `threads` threads,
// this one among them. With RangeUse::walk the table's parts (and no
// tallies) are read one after another in each range; with RangeUse::merge
// every source's entries of a range are merged, the tallies' through
// readers of their own on the same open files, which start at the range's
// first block, and every block an entry is counted from is checked whole.
// The returning tallies' entries of a range are merged alongside, telling
// each entry counted as a returning visitor's or a new one's, and read to
// the range's end, every block checked. With RangeUse::merge, each source's
// entries are adjusted as adjustments say (RangeUse::walk takes none), the
// returning tallies' cut to the same networks; the starts of the ranges
// must be keys that cutting keeps as they are.
// Failures come as "error reading tally: ...".
Result<CountryTotals> addUpRanges(const GeoDatabase& db, const TableParts& table,
                                  const RangeTallies& tallies, std::vector<TallyEntry> starts,
                                  RangeUse use, std::size_t threads,
                                  const SourceAdjustments& adjustments = {});

// The same totals of a merge, while the merge is written into file as a
// tally: the ranges are also encoded as they are merged, and this thread
// writes them in order, a chunk at a time as they are encoded. The file is
// not put in place; failures to write come as "error writing tally: ...".
Result<CountryTotals> addUpAndWriteRanges(const GeoDatabase& db, const TableParts& table,
                                          const RangeTallies& tallies,
                                          std::vector<TallyEntry> starts, std::size_t threads,
                                          TallyFile& file,
                                          const SourceAdjustments& adjustments = {});

}  // namespace geotally
