#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "geodb/geo_database.h"
#include "parser/country_totals.h"
#include "parser/table_entries.h"
#include "support/error.h"
#include "tally/tally_file.h"
#include "tally/tally_reader.h"

namespace geotally {

// The totals of the merge of a run's own table (its partitions, sorted for
// a tally; none without logs) and the tallies of readers (none, or any
// number; opened and not read yet), while the merge is written into file
// as a tally and the file put in place. Ranges of keys are merged,
// resolved and encoded once each, side by side on up to `threads` threads,
// the tallies through readers of their own on the same open files, which
// start at the range's first block; every block an entry is counted from
// is checked whole. This thread writes the ranges in order, a chunk at a
// time as they are encoded. Failures come as "error reading tally: ..."
// and "error writing tally: ...".
Result<CountryTotals> resolveAndSave(const GeoDatabase& db,
                                     const std::vector<std::unique_ptr<TableEntries>>& partitions,
                                     const std::vector<TallyReader*>& readers, std::size_t threads,
                                     TallyFile& file);

// The same totals without a file: the ranges merged and resolved side by
// side, nothing encoded. What every run that adds tallies and saves none
// does, with logs or without.
Result<CountryTotals> resolveInRanges(const GeoDatabase& db,
                                      const std::vector<std::unique_ptr<TableEntries>>& partitions,
                                      const std::vector<TallyReader*>& readers,
                                      std::size_t threads);

}  // namespace geotally
