#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace geotally::html {

// One key of a geotally report with its three figures, and the split of
// its unique visitors when the report has one.
struct KeyStats {
  std::string key;  // UTF-8, as the report's JSON string decodes
  std::int64_t traffic = 0;
  std::int64_t visits = 0;
  std::int64_t uniqueVisits = 0;
  // Of the unique visitors, those whose address the tallies the run was
  // given hold, and the others; 0 without the split.
  std::int64_t returningVisits = 0;
  std::int64_t newVisits = 0;
  bool visitorsSplit = false;
};

// A whole report, keys in the order the report lists them.
using ReportData = std::vector<KeyStats>;

// Whether the report splits its unique visitors into returning and new
// ones: every key or none does.
inline bool splitsVisitors(const ReportData& report) {
  return !report.empty() && report.front().visitorsSplit;
}

}  // namespace geotally::html
