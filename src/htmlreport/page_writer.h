#pragma once

#include <optional>
#include <string>

#include "htmlreport/key_stats.h"
#include "htmlreport/month_days.h"

namespace geotally::html {

// The whole report as one HTML document that needs nothing outside itself:
// a header with the totals, a world map shaded by each country's share of
// the traffic with its legend, and a table of every key. `title`, when
// given, heads the page. Every text from the report is escaped. With the
// days of a month, `report` being that month's report, the page shows them
// too, day by day, between the totals and the map.
std::string renderPage(const ReportData& report, const std::optional<std::string>& title,
                       const MonthDays* days = nullptr);

}  // namespace geotally::html
