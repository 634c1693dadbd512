#pragma once

#include <span>
#include <string>

#include "makegeodb/country_ranges.h"
#include "support/error.h"

namespace geotally::makegeodb {

// What a database made by makeCountryDatabase holds.
struct DatabaseSummary {
  std::size_t ipv4Ranges = 0;  // rows of the table, "-" rows included
  std::size_t ipv6Ranges = 0;
  std::size_t countries = 0;  // country codes other than "-"
  std::size_t bytes = 0;      // of the file
  std::size_t overlapsResolved = 0;
};

// Reads the range lists at `inputs` as one list (each file either
// comma-separated, see readCsvRanges, or a delegated statistics file, see
// readDelegatedStats, judged by its first record), builds the country
// database of CountryRanges::build under `overlaps` and puts it at `output` with replaceFile.
// Long names for the delegated files come from the iso-codes table at
// `countryNamesPath`, read only if there is such a file and such an input.
//
// An existing `output` that is not empty and does not start like a database
// file is left alone with an error: it is likely one of the lists, named
// last by mistake. Errors about the input read "FILE: line N: ...".
Result<DatabaseSummary> makeCountryDatabase(std::span<const std::string> inputs,
                                            const std::string& output,
                                            const std::string& countryNamesPath,
                                            OverlapRule overlaps = OverlapRule::refuse);

}  // namespace geotally::makegeodb
