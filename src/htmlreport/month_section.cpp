#include "htmlreport/month_section.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <span>
#include <vector>

#include "htmlreport/html_text.h"
#include "htmlreport/human_units.h"
#include "htmlreport/key_kind.h"
#include "htmlreport/ranking.h"
#include "htmlreport/world_map.h"

namespace geotally::html {

namespace {

constexpr std::size_t kLeadingCountries = 5;
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};

// The chart's size in its own units, and the room for the axes' labels.
constexpr double kWidth = 1100, kHeight = 190;
constexpr double kLeft = 70, kRight = 8, kTop = 10, kBottom = 22;
constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;

// Series colours, one for each leading country and the last for the rest:
// none of them is on the map's scale.
constexpr std::array<std::string_view, kLeadingCountries + 1> kSeriesColours = {
    "#3b6fb6", "#2a9d8f", "#8e6bbf", "#c8553d", "#d9a21b", "#b8bec6"};

constexpr std::string_view kStyle = R"(.month{margin:0 0 24px}
.coverage{margin:0 0 6px}
.mismatch{margin:0 0 10px;padding:8px 12px;background:#fff4d6;border-left:4px solid #d9a21b}
.series{display:flex;flex-wrap:wrap;gap:4px 18px;margin:8px 0;padding:0;list-style:none;font-size:.9em}
.chart h2{font-size:1.05em;margin:14px 0 2px}
svg.days{display:block;width:100%;height:auto;font:11px system-ui,sans-serif}
svg.days text{fill:#57606a}
svg.days .grid{stroke:#e3e6ea;stroke-width:1}
svg.days .weekend{fill:#f6f8fa}
svg.days .nodata{fill:none;stroke:#b8bec6;stroke-dasharray:3 3}
svg.days .hit{fill:transparent}
svg.days .day:hover .hit{fill:rgba(31,35,40,.12)}
svg.days text.missing{fill:#9aa1a9;text-anchor:middle}
dl.figures{margin:12px 0 0;font-size:.9em}
dl.figures dt{font-weight:600}
dl.figures dd{margin:0 0 6px}
details.days{margin:10px 0 0}
tr.missing td{color:#9aa1a9}
)";

// The three figures of a key, read alike.
struct FigureKind {
  std::string_view title;  // the chart's heading
  std::int64_t KeyStats::*member;
  bool bytes;  // labelled in bytes rather than counted
};

constexpr std::array<FigureKind, 5> kFigures = {{
    {"Traffic per day", &KeyStats::traffic, true},
    {"Visits (requests) per day", &KeyStats::visits, false},
    {"Unique visitors per day", &KeyStats::uniqueVisits, false},
    {"Returning visitors per day", &KeyStats::returningVisits, false},
    {"New visitors per day", &KeyStats::newVisits, false},
}};
// The figures of every report; the rest are the visitors split's.
constexpr std::size_t kWholeFigures = 3;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string longDate(std::chrono::year_month_day day) {
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(day)).c_encoding();
  return std::string(kWeekdays[weekday]) + " " + std::to_string(static_cast<unsigned>(day.day())) +
         " " + monthName(day.year() / day.month());
}

bool isWeekend(std::chrono::year_month_day day) {
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(day)).c_encoding();
  return weekday == 0 || weekday == 6;
}

std::string keyLabel(std::string_view key) {
  const WorldMapCountry* country = findCountry(key);
  return country ? std::string(key) + " " + std::string(country->name) : std::string(key);
}

// Day numbers as ranges: "1–27, 29".
std::string dayRanges(const std::vector<unsigned>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t end = i;
    while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (end > i) text += (end == i + 1 ? ", " : "–") + std::to_string(numbers[end]);
    i = end + 1;
  }
  return text;
}

// A round step for about four grid lines up to `highest`: 1, 2 or 5 times a
// power of ten.
Total gridStep(Total highest) {
  const Total wanted = std::max<Total>(1, (highest + 3) / 4);
  for (Total power = 1;; power *= 10) {
    for (const int factor : {1, 2, 5}) {
      if (power * factor >= wanted) return power * factor;
    }
  }
}

// One day's figures, split into the leading countries and the rest.
struct DaySplit {
  KeyStats total;
  std::array<KeyStats, kLeadingCountries + 1> parts;  // the last: every other key
};

class MonthSection {
 public:
  MonthSection(const MonthDays& days, const ReportData& month) : days_(days), month_(month) {
    for (const RankedRow& row : rankKeys(month)) {
      if (row.kind == KeyKind::country && leading_.size() < kLeadingCountries) {
        leading_.push_back(row.stats->key);
      }
    }
    for (const DayReport& day : days.days) {
      splits_.push_back(day.report ? std::optional<DaySplit>(split(*day.report)) : std::nullopt);
    }
    // The days' split is shown when every daily report there is has one.
    visitorsSplit_ =
        days.daysWithReports() > 0 && std::ranges::all_of(days.days, [](const DayReport& day) {
          return !day.report || splitsVisitors(*day.report);
        });
  }

  std::string build() {
    out_ += "<section class=\"month\">\n";
    writeCoverage();
    writeMismatch();
    writeSeriesLegend();
    for (const FigureKind& figure : figures()) writeChart(figure);
    writeFigureLegend();
    writeDayTable();
    out_ += "</section>\n";
    return std::move(out_);
  }

 private:
  DaySplit split(const ReportData& report) const {
    DaySplit result;
    result.parts.back().key = "Other keys";
    for (std::size_t i = 0; i < leading_.size(); ++i) result.parts[i].key = leading_[i];
    for (const KeyStats& stats : report) {
      const auto found = std::ranges::find(leading_, stats.key);
      KeyStats& part = found == leading_.end()
                           ? result.parts.back()
                           : result.parts[static_cast<std::size_t>(found - leading_.begin())];
      for (KeyStats* sum : {&part, &result.total}) {
        sum->traffic += stats.traffic;
        sum->visits += stats.visits;
        sum->uniqueVisits += stats.uniqueVisits;
        sum->returningVisits += stats.returningVisits;
        sum->newVisits += stats.newVisits;
      }
    }
    return result;
  }

  void writeCoverage() {
    std::vector<unsigned> present, missing;
    for (const DayReport& day : days_.days) {
      (day.report ? present : missing).push_back(static_cast<unsigned>(day.day.day()));
    }
    const std::string month = monthName(days_.month);
    std::string text = "Daily reports for " + std::to_string(present.size()) + " of the " +
                       std::to_string(days_.days.size()) + " days of " + month + ": " +
                       dayRanges(present) + ".";
    if (!missing.empty()) text += " No daily report for " + dayRanges(missing) + ".";
    out_ += "<p class=\"coverage\">";
    appendHtmlText(out_, text);
    out_ += "</p>\n";
  }

  // The month's report comes from the daily tallies, the days from the
  // daily reports: their bytes and requests must add up alike, or the two
  // were made from different days or logs.
  void writeMismatch() {
    Total dayTraffic = 0, dayVisits = 0, monthTraffic = 0, monthVisits = 0;
    for (const std::optional<DaySplit>& day : splits_) {
      if (!day) continue;
      dayTraffic += day->total.traffic;
      dayVisits += day->total.visits;
    }
    for (const KeyStats& stats : month_) {
      monthTraffic += stats.traffic;
      monthVisits += stats.visits;
    }
    if (dayTraffic == monthTraffic && dayVisits == monthVisits) return;
    out_ += "<p class=\"mismatch\">";
    appendHtmlText(out_, "The month's report does not add up to the daily reports shown: " +
                             exactBytes(monthTraffic) + " and " + groupedDigits(monthVisits) +
                             " visits in the month, " + exactBytes(dayTraffic) + " and " +
                             groupedDigits(dayVisits) +
                             " visits in the days. It was made from other days or other logs "
                             "(a day's tally without its report, or the reverse).");
    out_ += "</p>\n";
  }

  void writeSeriesLegend() {
    out_ += "<ul class=\"series\">\n<li>Bars, from the bottom:</li>\n";
    for (std::size_t i = 0; i <= leading_.size(); ++i) {
      const bool rest = i == leading_.size();
      out_ += "<li><span class=\"swatch s" + std::to_string(rest ? kLeadingCountries : i) +
              "\"></span>";
      appendHtmlText(out_, rest ? "every other key" : keyLabel(leading_[i]));
      out_ += "</li>\n";
    }
    out_ += "</ul>\n";
  }

  std::span<const FigureKind> figures() const {
    return std::span(kFigures).first(visitorsSplit_ ? kFigures.size() : kWholeFigures);
  }

  std::string figureText(const FigureKind& figure, Total value) const {
    return figure.bytes ? roundBytes(value) : groupedDigits(value);
  }

  Total highestDay(const FigureKind& figure) const {
    Total highest = 0;
    for (const std::optional<DaySplit>& day : splits_) {
      if (day) highest = std::max<Total>(highest, day->total.*figure.member);
    }
    return highest;
  }

  void writeChart(const FigureKind& figure) {
    const Total step = gridStep(highestDay(figure));
    const Total top = std::max<Total>(step, (highestDay(figure) + step - 1) / step * step);
    out_ += "<figure class=\"chart\">\n<h2>";
    appendHtmlText(out_, figure.title);
    out_ += "</h2>\n<svg class=\"days\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
            number(kWidth) + " " + number(kHeight) + "\" role=\"img\" aria-label=\"";
    appendHtmlText(out_, figure.title);
    out_ += "\">\n";
    writeWeekends();
    for (Total value = 0; value <= top; value += step) {
      const double y =
          kTop + kPlotHeight - kPlotHeight * static_cast<double>(value) / static_cast<double>(top);
      out_ += "<line class=\"grid\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) +
              "\" y1=\"" + number(y) + "\" y2=\"" + number(y) + "\"/><text x=\"" +
              number(kLeft - 6) + "\" y=\"" + number(y + 4) + "\" text-anchor=\"end\">" +
              htmlText(figureText(figure, value)) + "</text>\n";
    }
    for (std::size_t i = 0; i < days_.days.size(); ++i) writeDay(figure, i, top);
    out_ += "</svg>\n</figure>\n";
  }

  double slotWidth() const { return kPlotWidth / static_cast<double>(days_.days.size()); }

  void writeWeekends() {
    for (std::size_t i = 0; i < days_.days.size(); ++i) {
      if (!isWeekend(days_.days[i].day)) continue;
      out_ += "<rect class=\"weekend\" x=\"" +
              number(kLeft + slotWidth() * static_cast<double>(i)) + "\" y=\"" + number(kTop) +
              "\" width=\"" + number(slotWidth()) + "\" height=\"" + number(kPlotHeight) + "\"/>\n";
    }
  }

  void writeDay(const FigureKind& figure, std::size_t index, Total top) {
    const double slot = slotWidth();
    const double x = kLeft + slot * static_cast<double>(index);
    const std::optional<DaySplit>& split = splits_[index];
    out_ += split ? "<g class=\"day\">" : "<g class=\"day missing\">";
    const double barWidth = slot * 0.7;
    double base = kTop + kPlotHeight;
    if (split) {
      for (std::size_t part = 0; part < split->parts.size(); ++part) {
        const Total value = std::max<Total>(0, split->parts[part].*figure.member);
        const double height = kPlotHeight * static_cast<double>(value) / static_cast<double>(top);
        if (height <= 0) continue;
        base -= height;
        out_ += "<rect class=\"s" + std::to_string(part) + "\" x=\"" +
                number(x + (slot - barWidth) / 2) + "\" y=\"" + number(base) + "\" width=\"" +
                number(barWidth) + "\" height=\"" + number(height) + "\"/>";
      }
    } else {
      out_ += "<rect class=\"nodata\" x=\"" + number(x + (slot - barWidth) / 2) + "\" y=\"" +
              number(kTop + 1) + "\" width=\"" + number(barWidth) + "\" height=\"" +
              number(kPlotHeight - 2) + "\"/><text class=\"missing\" x=\"" + number(x + slot / 2) +
              "\" y=\"" + number(kTop + kPlotHeight / 2) + "\">?</text>";
    }
    out_ += "<rect class=\"hit\" x=\"" + number(x) + "\" y=\"" + number(kTop) + "\" width=\"" +
            number(slot) + "\" height=\"" + number(kPlotHeight) + "\"><title>" + dayTooltip(index) +
            "</title></rect><text x=\"" + number(x + slot / 2) + "\" y=\"" + number(kHeight - 6) +
            "\" text-anchor=\"middle\">" +
            std::to_string(static_cast<unsigned>(days_.days[index].day.day())) + "</text></g>\n";
  }

  // The day's figures, a line each, as the tooltip shows them.
  std::string dayTooltip(std::size_t index) const {
    std::vector<std::string> lines = {longDate(days_.days[index].day)};
    const std::optional<DaySplit>& split = splits_[index];
    if (!split) {
      lines.push_back("no daily report");
    } else {
      lines.push_back("Traffic: " + humanBytes(split->total.traffic) + " (" +
                      exactBytes(split->total.traffic) + ")");
      lines.push_back("Visits: " + groupedDigits(split->total.visits));
      lines.push_back("Unique visitors: " + groupedDigits(split->total.uniqueVisits));
      if (visitorsSplit_) {
        lines.push_back("Returning visitors: " + groupedDigits(split->total.returningVisits) +
                        ", new visitors: " + groupedDigits(split->total.newVisits));
      }
      for (std::size_t part = 0; part < split->parts.size(); ++part) {
        const KeyStats& stats = split->parts[part];
        const bool rest = part + 1 == split->parts.size();
        if (!rest && part >= leading_.size()) continue;
        lines.push_back((rest ? std::string("Every other key") : keyLabel(stats.key)) + ": " +
                        humanBytes(stats.traffic) + " (" + exactBytes(stats.traffic) + "), " +
                        groupedDigits(stats.visits) + " visits, " +
                        groupedDigits(stats.uniqueVisits) + " unique visitors");
      }
    }
    return tooltipText(lines);
  }

  void writeFigureLegend() {
    out_ +=
        "<dl class=\"figures\">\n"
        "<dt>Traffic</dt><dd>The bytes of the response bodies sent to the visitors, as the web "
        "server logged them (headers not counted).</dd>\n"
        "<dt>Visits</dt><dd>The requests counted: one for each line of the logs, so a page with "
        "its images and scripts is several visits.</dd>\n"
        "<dt>Unique visitors</dt><dd>The distinct client addresses. A day counts each address "
        "once; the month counts an address once however many days it came back, so the month's "
        "figure (at the top of the page, from the month's own report) is smaller than the sum of "
        "its days. People behind one shared address count as one visitor; a visitor whose "
        "address changes counts again.</dd>\n";
    if (visitorsSplit_) {
      out_ +=
          "<dt>Returning visitors</dt><dd>Of a day's unique visitors, those seen before: the "
          "tallies its report was made with (<code>--returning-from=</code>) hold their "
          "address.</dd>\n"
          "<dt>New visitors</dt><dd>Of a day's unique visitors, those whose address those "
          "tallies do not hold.</dd>\n";
    }
    out_ += "</dl>\n";
  }

  void writeDayTable() {
    out_ +=
        "<details class=\"days\">\n<summary>The figures day by day</summary>\n<table>\n<thead><tr>"
        "<th>Day</th><th class=\"num\">Traffic</th><th class=\"num\">Visits</th>"
        "<th class=\"num\">Unique visitors</th>";
    if (visitorsSplit_) {
      out_ += "<th class=\"num\">Returning visitors</th><th class=\"num\">New visitors</th>";
    }
    out_ += "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < days_.days.size(); ++i) {
      const std::string date = isoDate(days_.days[i].day);
      const std::optional<DaySplit>& split = splits_[i];
      out_ +=
          split ? "<tr id=\"day-" + date + "\">" : "<tr class=\"missing\" id=\"day-" + date + "\">";
      out_ += "<td>" + htmlText(longDate(days_.days[i].day)) + "</td>";
      if (!split) {
        out_ += visitorsSplit_ ? "<td colspan=\"5\">no daily report</td></tr>\n"
                               : "<td colspan=\"3\">no daily report</td></tr>\n";
        continue;
      }
      out_ += "<td class=\"num\" title=\"" + htmlText(exactBytes(split->total.traffic)) + "\">" +
              htmlText(humanBytes(split->total.traffic)) + "</td><td class=\"num\">" +
              groupedDigits(split->total.visits) + "</td><td class=\"num\">" +
              groupedDigits(split->total.uniqueVisits) + "</td>";
      if (visitorsSplit_) {
        out_ += "<td class=\"num\">" + groupedDigits(split->total.returningVisits) +
                "</td><td class=\"num\">" + groupedDigits(split->total.newVisits) + "</td>";
      }
      out_ += "</tr>\n";
    }
    out_ += "</tbody>\n</table>\n</details>\n";
  }

  const MonthDays& days_;
  const ReportData& month_;
  std::vector<std::string> leading_;
  std::vector<std::optional<DaySplit>> splits_;
  bool visitorsSplit_ = false;  // whether the days' reports split their visitors
  std::string out_;
};

}  // namespace

std::string monthName(std::chrono::year_month month) {
  return std::string(kMonthNames[static_cast<unsigned>(month.month()) - 1]) + " " +
         std::to_string(static_cast<int>(month.year()));
}

std::string renderMonthSection(const MonthDays& days, const ReportData& month) {
  return MonthSection(days, month).build();
}

std::string monthSectionStyle() {
  std::string style(kStyle);
  for (std::size_t i = 0; i < kSeriesColours.size(); ++i) {
    const std::string colour(kSeriesColours[i]);
    style += ".s" + std::to_string(i) + "{fill:" + colour + ";background:" + colour + "}\n";
  }
  return style;
}

}  // namespace geotally::html
