#pragma once

#include <cstdint>
#include <string_view>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_ranges.h"
#include "support/error.h"

namespace geotally::makegeodb {

// Reads a comma-separated list of ranges (records as CsvRecords splits
// them) into `ranges`, under the input index `input`. Each record is one of
//
//   start,end,code[,name[,...]]   start and end inclusive, each an IPv4 or
//                                 IPv6 address text or a decimal number
//   network/prefix,code[,name[,...]]
//
// in any mix; a missing or empty name stores the code as the long name, and
// columns after the name are ignored. A first record whose first two fields
// are both words (neither starts with a digit nor holds a colon) is a
// header and skipped.
//
// A range of two decimal numbers belongs to IPv4 when its end fits in 32
// bits, and to IPv6 otherwise; a decimal number beside an address text takes
// that address's family. Errors read "line N: ...".
Status readCsvRanges(std::string_view text, std::uint32_t input, CountryRanges& ranges);

// A country database (type 1, both indexes) from one such list; see
// CountryRanges::build for overlaps and uncovered addresses.
Result<Database> countryDatabaseFromCsv(std::string_view csv);

}  // namespace geotally::makegeodb
