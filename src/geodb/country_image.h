#pragma once

#include <cstdint>
#include <string>

#include "geodb/maxmind_ranges.h"
#include "support/error.h"

namespace geotally {

// The ranges as the bytes of a country database (type 1, both tables
// indexed), so that every lookup and walk along rows serves them as it
// serves a database file. Each range is a row, and the row after the last
// holds the family's maximum, as make-geodb writes them; a last range that
// starts at the maximum is left out, since the maximum is looked up as the
// address below it. The date is the build date's (year since 2000).
// Fails only for more ranges than 32-bit positions can address.
Result<std::string> countryImage(const MaxMindRanges& ranges, std::uint8_t year,
                                 std::uint8_t month, std::uint8_t day);

}  // namespace geotally
