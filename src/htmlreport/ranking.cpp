/*
 * Builds one row per report entry, sorts the rows, then walks them once to number the countries.
 * Rows point into the report, so it must outlive them and not be changed meanwhile.
 */
#include "htmlreport/ranking.h"

#include <algorithm>
#include <tuple>

namespace geotally::html {

std::vector<RankedRow> rankKeys(const ReportData& report) {
  std::vector<RankedRow> rows;
  rows.reserve(report.size());
  for (const KeyStats& stats : report) rows.push_back({&stats, classifyKey(stats.key), 0});
  std::ranges::sort(rows, [](const RankedRow& a, const RankedRow& b) {
    // Swapping a and b for the two figures makes them descend while the key still ascends.
    return std::tuple(b.stats->traffic, b.stats->visits, a.stats->key) <
           std::tuple(a.stats->traffic, a.stats->visits, b.stats->key);
  });
  int countries = 0;
  const KeyStats* previous = nullptr;
  int previousRank = 0;
  for (RankedRow& row : rows) {
    if (row.kind != KeyKind::country) continue;
    ++countries;
    row.rank = previous && previous->traffic == row.stats->traffic ? previousRank : countries;
    previous = row.stats;
    previousRank = row.rank;
  }
  return rows;
}

}  // namespace geotally::html
