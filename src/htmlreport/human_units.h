#pragma once

#include <string>

namespace geotally::html {

// Sums of the report's signed 64-bit figures, which cannot overflow.
using Total = __int128;

// A byte count to three significant digits in decimal units: "512 B",
// "1.23 kB", "45.6 MB", "789 GB".
std::string humanBytes(Total bytes);

// The same without trailing zeros, for round numbers: "50 MB", "1.5 GB".
std::string roundBytes(Total bytes);

// An integer with thousands separators: "1,234,567".
std::string groupedDigits(Total number);

// The exact count for a tooltip: "1 byte", "1,234,567 bytes".
std::string exactBytes(Total bytes);

// A fraction as a percentage with one decimal; "<0.1%" for a share too
// small to show but not zero.
std::string percentText(long double fraction);

}  // namespace geotally::html
