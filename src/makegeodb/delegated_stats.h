#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "makegeodb/country_ranges.h"
#include "support/error.h"

namespace geotally::makegeodb {

// Long country names by two-letter code.
using CountryNames = std::unordered_map<std::string, std::string>;

// Reads a regional internet registry's delegated statistics file into
// `ranges`, under the input index `input`. Each record reads
//
//   registry|cc|type|start|value|date|status[|...]
//
// where an ipv4 record's value is its number of addresses (any number, not
// only powers of two) and an ipv6 record's value is its prefix length. Only
// allocated and assigned address records count; asn records, the version
// line (the first record, when it starts with a digit), summary lines
// (registry|*|type|*|count|summary), blank lines and '#' comments are
// skipped. A code found in `names` gets that long name, any other the code
// itself. Errors read "line N: ...".
Status readDelegatedStats(std::string_view text, std::uint32_t input, const CountryNames& names,
                          CountryRanges& ranges);

// Whether text, judged by its first record, is a delegated statistics file
// rather than a comma-separated list.
bool looksLikeDelegatedStats(std::string_view text);

}  // namespace geotally::makegeodb
