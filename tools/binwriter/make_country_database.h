#pragma once

#include <span>
#include <string>

#include "support/error.h"

namespace geotally::binwriter {

// Reads the range lists at `inputs` as one list (each file either
// comma-separated, see ReadCsvRanges, or a delegated statistics file, see
// ReadDelegatedStats, judged by its first record), builds the country
// database of CountryRanges::build and puts it at `output` with ReplaceFile.
// Long names for the delegated files come from the iso-codes table at
// `countryNamesPath`, read only if there is such a file and such an input.
//
// An existing `output` that is not empty and does not start like a database
// file is left alone with an error: it is likely one of the lists, named
// last by mistake. Errors about the input read "FILE: line N: ...".
Status MakeCountryDatabase(std::span<const std::string> inputs, const std::string& output,
                           const std::string& countryNamesPath);

}  // namespace geotally::binwriter
