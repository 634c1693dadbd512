#pragma once

#include <string>
#include <string_view>

#include "makegeodb/delegated_stats.h"
#include "support/error.h"

namespace geotally::makegeodb {

// Where Debian's iso-codes package keeps its table of countries.
inline constexpr const char* kIsoCountryNamesPath = "/usr/share/iso-codes/json/iso_3166-1.json";

// The names by alpha_2 code from that table's JSON text:
//   {"3166-1": [{"alpha_2": "AW", "name": "Aruba", ...}, ...]}
// Entries may hold other string members; nothing else is expected there.
// Errors read "byte N: ...".
Result<CountryNames> readIsoCountryNames(std::string_view json);

// The names from the table at `path`; none when there is no file there.
Result<CountryNames> loadIsoCountryNames(const std::string& path);

}  // namespace geotally::makegeodb
