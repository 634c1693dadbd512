#pragma once

#include <string_view>

namespace geotally {

// The fixed texts a country lookup gives where there is no country code,
// which reports then carry as keys like any country's: geotally writes
// them and geotally-html tells them apart from countries.

// Addresses that a database assigns to no country (private, reserved or
// unallocated ranges), as make-geodb writes them and a MaxMind DB file's
// gaps and records without a country are read.
inline constexpr std::string_view kNoCountryText = "-";
// A valid address that no row covers, or a column that the database type
// lacks.
inline constexpr std::string_view kUnavailableText =
    "This parameter is unavailable for selected data file. Please upgrade the data file.";
// A client address text that is not an IPv4 or IPv6 address.
inline constexpr std::string_view kInvalidAddressText = "Invalid IP address.";

}  // namespace geotally
