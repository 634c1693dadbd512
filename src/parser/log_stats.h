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
};

// Country key (any bytes) to its figures; unordered, the report sorts.
using StatsMap = std::unordered_map<std::string, LogStats>;

}  // namespace geotally
