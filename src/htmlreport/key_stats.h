#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace geotally::html {

// One key of a geotally report with its three figures.
struct KeyStats {
  std::string key;  // UTF-8, as the report's JSON string decodes
  std::int64_t traffic = 0;
  std::int64_t visits = 0;
  std::int64_t uniqueVisits = 0;
};

// A whole report, keys in the order the report lists them.
using ReportData = std::vector<KeyStats>;

}  // namespace geotally::html
