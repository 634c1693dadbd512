#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "htmlreport/key_stats.h"
#include "htmlreport/month_days.h"

namespace geotally::html {

// "November 2026".
std::string monthName(std::chrono::year_month month);

// The day-by-day part of a month's page: which days have reports and which
// do not, a warning when the month's report does not add up to its days,
// one chart per figure (traffic, visits, unique visitors) with a stacked
// bar per day for the leading countries of `month` and the rest, whose
// bars show the day's figures on pointing at them, what each figure means,
// and a table of the days. `month` is the report of the whole month.
std::string renderMonthSection(const MonthDays& days, const ReportData& month);

// The style rules that section needs.
std::string monthSectionStyle();

}  // namespace geotally::html
