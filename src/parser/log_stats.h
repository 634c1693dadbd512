#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace geotally {

// The figures of one country key.
struct LogStats {
  std::int64_t Traffic = 0;       // bytes sent
  std::int64_t Visits = 0;        // requests
  std::int64_t UniqueVisits = 0;  // distinct client address texts
  // Of those, the addresses seen in the tallies the run told returning
  // visitors by, and the others: all new when it was told none.
  std::int64_t ReturningVisits = 0;
  std::int64_t NewVisits = 0;
};

// Whether a report splits each country's distinct addresses into returning
// and new visitors: only when the run was given tallies to tell them by.
enum class VisitorSplit : std::uint8_t { none, returningAndNew };

// Country key (any bytes) to its figures; unordered, the report sorts.
using StatsMap = std::unordered_map<std::string, LogStats>;

}  // namespace geotally
