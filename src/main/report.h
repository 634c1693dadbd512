#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "parser/log_stats.h"
#include "support/error.h"

namespace geotally {

// The statistics as one indented JSON object: countries in the unsigned byte
// order of their keys, members Traffic, Visits, UniqueVisits in that order,
// two blanks per level, no line feed after the closing brace; "{}" when
// empty. Keys of any bytes become valid UTF-8 JSON strings. With the
// visitors split, ReturningVisits and NewVisits follow UniqueVisits.
Result<std::string> RenderReport(const StatsMap& stats, VisitorSplit split = VisitorSplit::none);

// How a run prints its figures: the JSON report above, or the same figures
// for spreadsheets and for monitoring.
enum class ReportFormat { json, csv, prometheus };

// The format that "--format=" names: "json", "csv" or "prometheus".
std::optional<ReportFormat> reportFormatNamed(std::string_view name);

// The statistics as CSV: the header line "Key,Traffic,Visits,UniqueVisits",
// then one line per key in the JSON report's order. The key is always
// quoted, a double quote in it doubled; its control characters (U+0000 to
// U+001F, U+007F) and bytes that start no UTF-8 sequence are each written
// as U+FFFD, so that every row is one line of valid UTF-8. Lines end with a
// line feed, bar the last, as the JSON report's last line. With the
// visitors split, the columns ReturningVisits and NewVisits follow.
std::string RenderCsvReport(const StatsMap& stats, VisitorSplit split = VisitorSplit::none);

// The statistics in the text format that monitoring scrapes (and the node
// exporter's text-file collector reads): three gauges,
// geotally_traffic_bytes, geotally_requests and geotally_unique_visitors,
// each with its "# HELP" and "# TYPE" lines and one sample per key, the key
// as the label country="..." with backslash, double quote and line feed
// escaped as \\, \" and \n and bytes that start no UTF-8 sequence written
// as U+FFFD. No line feed after the last line. With the visitors split,
// two more: geotally_returning_visitors and geotally_new_visitors.
std::string RenderPrometheusReport(const StatsMap& stats, VisitorSplit split = VisitorSplit::none);

// The report in `format`.
Result<std::string> RenderReportAs(const StatsMap& stats, ReportFormat format,
                                   VisitorSplit split = VisitorSplit::none);

}  // namespace geotally
