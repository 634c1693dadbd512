// A month's page, day by day: the figures it shows for each day are that
// day's report, and those of the month one run over the month's logs.
#include "htmlreport/month_section.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "htmlreport/human_units.h"
#include "htmlreport/report_reader.h"
#include "month_fixture.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally::html {
namespace {

using ::geotally::testing::ProgramLaunch;
using ::geotally::testing::ProgramRun;
using ::geotally::testing::runProgram;
using ::geotally::testing::TempDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ReportData reportIn(const std::string& path) {
  Result<ReportData> report = readReport(readFile(path));
  EXPECT_TRUE(report.has_value()) << path;
  return report.value_or(ReportData{});
}

struct Figures {
  long long traffic = 0, visits = 0, uniqueVisits = 0;
  friend bool operator==(const Figures&, const Figures&) = default;
};

void PrintTo(const Figures& f, std::ostream* os) {
  *os << "{" << f.traffic << ", " << f.visits << ", " << f.uniqueVisits << "}";
}

Figures sum(const ReportData& report) {
  Figures total;
  for (const KeyStats& stats : report) {
    total.traffic += stats.traffic;
    total.visits += stats.visits;
    total.uniqueVisits += stats.uniqueVisits;
  }
  return total;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// "1,234" and the like as a number.
long long grouped(std::string_view text) {
  long long value = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

std::string between(const std::string& text, std::size_t from, std::string_view start,
                    std::string_view end) {
  const std::size_t at = text.find(start, from);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + start.size();
  return text.substr(begin, text.find(end, begin) - begin);
}

// A day's totals as the page's table of days gives them.
Figures dayRow(const std::string& page, const std::string& date) {
  const std::size_t row = page.find("<tr id=\"day-" + date + "\">");
  if (row == std::string::npos) return {};
  const std::string cells = page.substr(row, page.find("</tr>", row) - row);
  Figures figures;
  figures.traffic = grouped(between(cells, 0, "title=\"", " byte"));
  const std::size_t visits = cells.find("</td><td class=\"num\">", cells.find("title=\""));
  figures.visits = grouped(between(cells, visits, "<td class=\"num\">", "<"));
  figures.uniqueVisits = grouped(between(cells, cells.rfind("<td class=\"num\">"), ">", "<"));
  return figures;
}

// A key's figures on a day, from the tooltip line "US United States:
// 1.23 kB (1,234 bytes), 12 visits, 5 unique visitors".
std::map<std::string, Figures> tooltipLines(const std::string& page, const std::string& longDate) {
  std::map<std::string, Figures> lines;
  const std::string tooltip = between(page, 0, "<title>" + longDate + "&#10;", "</title>");
  for (std::size_t at = 0; at < tooltip.size();) {
    std::size_t end = tooltip.find("&#10;", at);
    if (end == std::string::npos) end = tooltip.size();
    const std::string line = tooltip.substr(at, end - at);
    at = end + 5;
    const std::size_t colon = line.find(": ");
    const std::size_t open = line.find(" (");
    if (colon == std::string::npos || open == std::string::npos ||
        line.find(" visits, ") == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, line.find(' ') == 2 ? 2 : colon);
    lines[key] = {grouped(between(line, open, "(", " byte")),
                  grouped(between(line, line.find("), "), ", ", " visits")),
                  grouped(between(line, line.find(" visits, "), ", ", " unique"))};
  }
  return lines;
}

TEST(MonthPage, DayFiguresAreEachDaysReportAndTheMonthIsOneRun) {
  const TempDir dir;
  const testing::MonthFixture month = testing::makeMonthFixture(dir);
  ASSERT_EQ(readFile(month.monthReport), readFile(month.wholeRun));

  ProgramLaunch html;
  html.binary = GEOTALLY_HTML_BINARY;
  html.arguments = {"--month=2026-11", "--days=" + month.reportsDirectory, "-o",
                    dir.path("page.html"), month.monthReport};
  const ProgramRun made = runProgram(html);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string page = readFile(dir.path("page.html"));

  EXPECT_NE(page.find("<p class=\"coverage\">Daily reports for 28 of the 30 days of November 2026: "
                      "1–11, 13–24, 26–30. No daily report for 12, 25.</p>"),
            std::string::npos);
  EXPECT_EQ(page.find("class=\"mismatch\""), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"missing\" id=\"day-2026-11-12\">"), std::string::npos);

  long long sumOfDailyUniques = 0;
  for (const unsigned day : month.daysWithLogs) {
    std::string date = "2026-11-" + std::to_string(day);
    if (day < 10) date.insert(date.end() - 1, '0');
    SCOPED_TRACE(date);
    const ReportData report = reportIn(month.reportsDirectory + "/" + date + ".json");
    EXPECT_EQ(dayRow(page, date), sum(report));
    sumOfDailyUniques += sum(report).uniqueVisits;
    // The leading countries of the month, each with that day's figures.
    const std::map<std::string, Figures> lines = tooltipLines(
        page, between(page, page.find("<tr id=\"day-" + date + "\">"), "<td>", "</td>"));
    ReportData others;
    for (const KeyStats& stats : report) {
      if (lines.contains(stats.key)) {
        EXPECT_EQ(lines.at(stats.key), (Figures{stats.traffic, stats.visits, stats.uniqueVisits}))
            << stats.key;
      } else {
        others.push_back(stats);
      }
    }
    EXPECT_EQ(lines.size(), 6u);  // five countries and the rest
    EXPECT_EQ(lines.at("Every other key"), sum(others));
  }

  // The month's figures at the top are the one run's, its unique visitors
  // far fewer than the days' added up.
  const Figures whole = sum(reportIn(month.wholeRun));
  EXPECT_EQ(grouped(between(page, page.find("<ul class=\"totals\">"), "<b title=\"", " bytes")),
            whole.traffic);
  EXPECT_NE(page.find("<li><b>" + groupedDigits(whole.visits) + "</b><span>visits</span></li>"),
            std::string::npos);
  EXPECT_NE(page.find("<li><b>" + groupedDigits(whole.uniqueVisits) +
                      "</b><span>unique visitors</span></li>"),
            std::string::npos);
  EXPECT_LT(whole.uniqueVisits * 5, sumOfDailyUniques);
}

MonthDays februaryWith(const std::map<unsigned, ReportData>& reports) {
  using namespace std::chrono;
  MonthDays days{year(2027) / February, {}};
  for (unsigned day = 1; day <= 28; ++day) {
    const auto found = reports.find(day);
    days.days.push_back({year(2027) / February / day,
                         found == reports.end() ? std::nullopt : std::optional(found->second)});
  }
  return days;
}

// A month's report made from other days than the daily reports shown is
// told, not drawn as if it fitted; whatever the days hold, every day of the
// month has its column.
TEST(MonthSection, TellsMissingDaysAndAMonthThatDoesNotAddUp) {
  const ReportData first = {{"US", 1000, 10, 4}, {"-", 50, 1, 1}};
  const ReportData second = {{"US", 500, 5, 3}, {"DE", 200, 2, 1}};
  const ReportData both = {{"US", 1500, 15, 5}, {"DE", 200, 2, 1}, {"-", 50, 1, 1}};
  struct Case {
    std::map<unsigned, ReportData> days;
    std::string coverage;
    bool addsUp;
  };
  const std::vector<Case> cases = {
      {{{1, first}, {2, second}},
       "Daily reports for 2 of the 28 days of February 2027: 1, 2. No daily report for 3–28.",
       true},
      {{{2, first}, {28, second}},
       "Daily reports for 2 of the 28 days of February 2027: 2, 28. No daily report for 1, 3–27.",
       true},
      {{{1, first}},
       "Daily reports for 1 of the 28 days of February 2027: 1. No daily report for 2–28.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coverage);
    const std::string section = renderMonthSection(februaryWith(c.days), both);
    EXPECT_NE(section.find("<p class=\"coverage\">" + c.coverage + "</p>"), std::string::npos)
        << section.substr(0, 300);
    EXPECT_EQ(section.find("<p class=\"mismatch\">") == std::string::npos, c.addsUp);
    std::size_t columns = 0;
    for (std::size_t at = section.find("<rect class=\"hit\""); at != std::string::npos;
         at = section.find("<rect class=\"hit\"", at + 1)) {
      ++columns;
    }
    EXPECT_EQ(columns, 3u * 28u);  // a column per day in each of the three charts
  }
  const std::string section = renderMonthSection(februaryWith({{1, first}, {2, second}}), both);
  EXPECT_NE(
      section.find(
          "<title>Mon 1 February 2027&#10;Traffic: 1.05 kB (1,050 bytes)&#10;Visits: 11&#10;"
          "Unique visitors: 5&#10;US United States: 1.00 kB (1,000 bytes), 10 visits, 4 unique "
          "visitors&#10;DE Germany: 0 B (0 bytes), 0 visits, 0 unique visitors&#10;Every other "
          "key: "
          "50 B (50 bytes), 1 visits, 1 unique visitors</title>"),
      std::string::npos);
  EXPECT_NE(section.find("<title>Wed 3 February 2027&#10;no daily report</title>"),
            std::string::npos);
}

// Daily reports that split their visitors get two more charts, their
// figures in the tooltips and the table, and what they mean; a day without
// the split among them leaves the split out everywhere.
TEST(MonthSection, ShowsTheDaysVisitorsSplitWhenEveryDailyReportHasIt) {
  const ReportData first = {{"US", 1000, 10, 4, 1, 3, true}, {"-", 50, 1, 1, 1, 0, true}};
  const ReportData second = {{"US", 500, 5, 3, 3, 0, true}};
  const ReportData month = {{"US", 1500, 15, 5}, {"-", 50, 1, 1}};
  const std::string section = renderMonthSection(februaryWith({{1, first}, {2, second}}), month);
  EXPECT_NE(section.find("<h2>Returning visitors per day</h2>"), std::string::npos);
  EXPECT_NE(section.find("<h2>New visitors per day</h2>"), std::string::npos);
  EXPECT_EQ(count(section, "<rect class=\"hit\""), 5u * 28u);
  EXPECT_NE(section.find("Unique visitors: 5&#10;Returning visitors: 2, new visitors: 3&#10;"),
            std::string::npos);
  EXPECT_NE(section.find("<td class=\"num\">5</td><td class=\"num\">2</td><td "
                         "class=\"num\">3</td></tr>"),
            std::string::npos);
  EXPECT_NE(section.find("<td colspan=\"5\">no daily report</td>"), std::string::npos);
  EXPECT_NE(section.find("<dt>Returning visitors</dt>"), std::string::npos);

  ReportData unsplit = second;
  unsplit[0].visitorsSplit = false;
  const std::string mixed = renderMonthSection(februaryWith({{1, first}, {2, unsplit}}), month);
  EXPECT_EQ(count(mixed, "eturning"), 0u);
  EXPECT_EQ(count(mixed, "<rect class=\"hit\""), 3u * 28u);
  EXPECT_NE(mixed.find("<td colspan=\"3\">no daily report</td>"), std::string::npos);
}

}  // namespace
}  // namespace geotally::html
