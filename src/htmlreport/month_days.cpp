#include "htmlreport/month_days.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "htmlreport/geotally_message.h"
#include "htmlreport/report_reader.h"
#include "support/decimal.h"
#include "support/system_error.h"
#include "support/whole_file.h"

namespace geotally::html {

namespace {

std::string twoDigits(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

}  // namespace

std::optional<std::chrono::year_month> parseMonth(std::string_view text) {
  if (text.size() != 7 || text[4] != '-') return std::nullopt;
  const std::optional<std::uint64_t> year = readDecimal(text.substr(0, 4));
  const std::optional<std::uint64_t> month = readDecimal(text.substr(5, 2));
  if (!year || !month || *year < 1970 || *month < 1 || *month > 12) return std::nullopt;
  return std::chrono::year(static_cast<int>(*year)) /
         std::chrono::month(static_cast<unsigned>(*month));
}

std::string isoDate(std::chrono::year_month_day day) {
  return std::to_string(static_cast<int>(day.year())) + "-" +
         twoDigits(static_cast<unsigned>(day.month())) + "-" +
         twoDigits(static_cast<unsigned>(day.day()));
}

int MonthDays::daysWithReports() const {
  int count = 0;
  for (const DayReport& day : days) count += day.report ? 1 : 0;
  return count;
}

Result<ReportData> reportFromText(std::string_view text, std::string_view source) {
  Result<ReportData> report = readReport(text);
  if (report) return report;
  if (const std::optional<std::string_view> message = geotallyMessageIn(text)) {
    return std::unexpected(
        Error(std::string(source) + " holds a message, not a report: " + std::string(*message)));
  }
  return std::unexpected(wrapError(report.error(), std::string(source)));
}

Result<MonthDays> readMonthDays(std::chrono::year_month month, const std::string& directory) {
  struct stat status;
  if (::stat(directory.c_str(), &status) != 0) {
    return std::unexpected(fileOperationError("open", directory, errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    return std::unexpected(Error(directory + ": not a directory of daily reports"));
  }
  MonthDays result{month, {}};
  const unsigned last = static_cast<unsigned>((month / std::chrono::last).day());
  for (unsigned number = 1; number <= last; ++number) {
    const std::chrono::year_month_day day = month / std::chrono::day(number);
    const std::string path = directory + "/" + isoDate(day) + ".json";
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
      result.days.push_back({day, std::nullopt});
      continue;
    }
    const Result<std::string> text = readWholeFile(path);
    if (!text) return std::unexpected(text.error());
    Result<ReportData> report = reportFromText(*text, path);
    if (!report) return std::unexpected(report.error());
    result.days.push_back({day, std::move(*report)});
  }
  if (result.daysWithReports() == 0) {
    const std::string name = isoDate(month / std::chrono::day(1)).substr(0, 7);
    return std::unexpected(
        Error(directory + ": no daily report of " + name + " (" + name + "-DD.json)"));
  }
  return result;
}

}  // namespace geotally::html
