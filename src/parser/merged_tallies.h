#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "geodb/geo_database.h"
#include "parser/country_totals.h"
#include "support/error.h"
#include "tally/tally_entry.h"
#include "tally/tally_file.h"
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

// Gives what resolve gives while the merge of writerSources is written into
// file on a thread of its own, and the file then put in place. Failures to
// write come as "error writing tally: ...".
Result<CountryTotals> resolveAndWrite(const std::function<Result<CountryTotals>()>& resolve,
                                      const std::vector<EntrySource*>& writerSources,
                                      TallyFile& file);

}  // namespace geotally
