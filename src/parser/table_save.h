#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "geodb/geo_database.h"
#include "parser/country_totals.h"
#include "parser/table_entries.h"
#include "support/error.h"
#include "tally/tally_file.h"

namespace geotally {

// The totals of a run's own table (its partitions, sorted for a tally),
// while the table is written into file as a tally and the file put in
// place. Ranges of keys are merged, resolved and encoded once each, side by
// side on up to `threads` threads; this thread writes them in order as they
// are done. Failures to write come as "error writing tally: ...".
Result<CountryTotals> resolveAndSave(const GeoDatabase& db,
                                     const std::vector<std::unique_ptr<TableEntries>>& partitions,
                                     std::size_t threads, TallyFile& file);

}  // namespace geotally
