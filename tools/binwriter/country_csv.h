#pragma once

#include <string_view>

#include "binwriter/bin_writer.h"
#include "support/error.h"

namespace geotally::binwriter {

// The country code given to addresses that no line of the CSV covers.
inline constexpr std::string_view uncoveredCountry = "-";

// Turns lines of "start,end,country" into a country database (type 1) with
// both indexes. Start and end are inclusive, each an IPv4 or IPv6 address
// text or a decimal number; blank lines and lines starting with '#' are
// skipped. Every address of both families gets a row: the gaps between the
// ranges (and a family without ranges) get the country "-". The country's
// long name is its code.
//
// A line with two decimal numbers belongs to IPv4 when its end fits in 32
// bits, and to IPv6 otherwise; a decimal number beside an address text takes
// that address's family. Errors name the line: "line 4: ...".
Result<Database> CountryDatabaseFromCsv(std::string_view csv);

}  // namespace geotally::binwriter
