#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "htmlreport/key_stats.h"
#include "support/error.h"

namespace geotally::html {

// A month as "--month=" gives it: "YYYY-MM", the year 1970 to 9999.
std::optional<std::chrono::year_month> parseMonth(std::string_view text);

// "2026-11-03".
std::string isoDate(std::chrono::year_month_day day);

// One day of a month and its daily report, when there is one.
struct DayReport {
  std::chrono::year_month_day day;
  std::optional<ReportData> report;
};

// Every day of a month, in order.
struct MonthDays {
  std::chrono::year_month month;
  std::vector<DayReport> days;

  int daysWithReports() const;
};

// What a report's text holds, or why it is none; `source` names it in the
// messages ("PATH: not JSON: ...", "PATH holds a message, not a report: ...").
Result<ReportData> reportFromText(std::string_view text, std::string_view source);

// The daily reports of `month` in `directory`, each day's in a file named
// by its date, "2026-11-03.json", as the nightly job writes them. A day
// without its file has no report; a file that cannot be read or is not a
// report is an error, and so is a directory that holds no day of the month
// (most likely the wrong one).
Result<MonthDays> readMonthDays(std::chrono::year_month month, const std::string& directory);

}  // namespace geotally::html
