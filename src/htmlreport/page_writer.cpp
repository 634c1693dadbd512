#include "htmlreport/page_writer.h"

#include <map>
#include <string_view>
#include <vector>

#include "htmlreport/colour_scale.h"
#include "htmlreport/html_text.h"
#include "htmlreport/human_units.h"
#include "htmlreport/key_kind.h"
#include "htmlreport/month_section.h"
#include "htmlreport/ranking.h"
#include "htmlreport/world_map.h"

namespace geotally::html {

namespace {

constexpr std::string_view kDefaultTitle = "Traffic by country";

// Nothing may be fetched: no script, font, image, frame or connection, and
// no form or base URL that could point elsewhere. Only the page's own
// <style> element applies.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

constexpr std::string_view kStyle = R"(:root{color-scheme:light}
body{margin:0;padding:24px;font:15px/1.45 system-ui,sans-serif;color:#1f2328;background:#fff}
main{max-width:1200px;margin:0 auto}
h1{font-size:1.6em;margin:0 0 .4em}
.totals{display:flex;flex-wrap:wrap;gap:6px 32px;margin:0 0 18px;padding:0;list-style:none}
.totals li{display:flex;flex-direction:column}
.totals b{font-size:1.3em}
.totals span{color:#57606a;font-size:.85em}
figure{margin:0 0 24px}
svg.map{display:block;width:100%;height:auto}
.sea{fill:#eef3f8}
.land path{stroke:#fff;stroke-width:.7;stroke-linejoin:round}
.land path:hover{stroke:#1f2328;stroke-width:1.5}
.markers circle{stroke:#1f2328;stroke-width:1.2}
.markers circle:hover{stroke-width:2.5}
figcaption{margin-top:8px;font-size:.9em}
.legend{display:flex;flex-wrap:wrap;gap:4px 18px;align-items:center;margin:0;padding:0;list-style:none}
.swatch{display:inline-block;width:14px;height:14px;border-radius:2px;vertical-align:-2px;margin-right:6px;box-shadow:inset 0 0 0 1px rgba(0,0,0,.15)}
.unmapped{color:#57606a;margin:6px 0 0}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{padding:4px 10px;border-bottom:1px solid #e3e6ea;text-align:left;vertical-align:top}
th{font-weight:600;background:#f6f8fa}
.num{text-align:right;white-space:nowrap}
td.key{max-width:16em}
td.key code{overflow-wrap:anywhere}
tr.special td{background:#fbfbfb;color:#57606a}
tr.special td.name{font-style:italic}
footer{margin-top:20px;color:#57606a;font-size:.8em}
)";

// What the split of the unique visitors means, under the map's legend.
constexpr std::string_view kVisitorsNote =
    "<p class=\"visitors\">A unique visitor is a distinct client address. A returning visitor "
    "is one seen before: the tallies the report was made with "
    "(<code>--returning-from=</code>) hold its address. A new visitor is one whose address "
    "they do not hold.</p>\n";

struct Totals {
  Total traffic = 0;
  Total visits = 0;
  Total uniqueVisits = 0;
  Total returningVisits = 0;
  Total newVisits = 0;
  Total unplacedTraffic = 0;  // under keys that are not countries
  int countries = 0;
};

Totals addUp(const ReportData& report) {
  Totals totals;
  for (const KeyStats& stats : report) {
    totals.traffic += stats.traffic;
    totals.visits += stats.visits;
    totals.uniqueVisits += stats.uniqueVisits;
    totals.returningVisits += stats.returningVisits;
    totals.newVisits += stats.newVisits;
    if (classifyKey(stats.key) == KeyKind::country) {
      ++totals.countries;
    } else {
      totals.unplacedTraffic += stats.traffic;
    }
  }
  return totals;
}

class PageBuilder {
 public:
  PageBuilder(const ReportData& report, const std::optional<std::string>& title,
              const MonthDays* days)
      : title_(title  ? *title
               : days ? "Traffic in " + monthName(days->month)
                      : std::string(kDefaultTitle)),
        report_(report),
        days_(days),
        split_(splitsVisitors(report)),
        totals_(addUp(report)),
        rows_(rankKeys(report)) {
    std::vector<std::int64_t> countryTraffic;
    for (const RankedRow& row : rows_) {
      if (row.kind != KeyKind::country) continue;
      countries_.emplace(row.stats->key, row.stats);
      countryTraffic.push_back(row.stats->traffic);
    }
    scale_ = makeColourScale(countryTraffic);
  }

  std::string build() {
    out_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out_ += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    out_ += kContentSecurityPolicy;
    out_ += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out_ += "<meta name=\"generator\" content=\"geotally-html\">\n<title>";
    appendHtmlText(out_, title_);
    out_ += "</title>\n<style>\n";
    out_ += kStyle;
    writeColourClasses();
    if (days_) out_ += monthSectionStyle();
    if (split_) out_ += ".visitors{margin:6px 0 0}\n";
    out_ += "</style>\n</head>\n<body>\n<main>\n";
    writeHeader();
    if (days_) out_ += renderMonthSection(*days_, report_);
    writeMap();
    writeTable();
    out_ +=
        "<footer>Made by geotally-html from a geotally report. Map: Natural Earth 1:110m "
        "countries (public domain), Equal Earth projection.</footer>\n";
    out_ += "</main>\n</body>\n</html>\n";
    return std::move(out_);
  }

 private:
  void writeColourClasses() {
    out_ += ".none{fill:";
    out_ += kNoTrafficColour;
    out_ += ";background:";
    out_ += kNoTrafficColour;
    out_ += "}\n";
    for (std::size_t i = 0; i < scale_.colours.size(); ++i) {
      const std::string name = ".c" + std::to_string(i);
      out_ += name + "{fill:" + std::string(scale_.colours[i]) +
              ";background:" + std::string(scale_.colours[i]) + "}\n";
    }
  }

  std::string colourClass(std::int64_t traffic) const {
    const int index = scale_.classOf(traffic);
    // classOf gives -1 for traffic of zero or less, and for any figure when the scale has no
    // classes.
    if (index < 0) return "none";
    std::string name = "c";
    return name += std::to_string(index);
  }

  std::string shareText(std::int64_t traffic) const {
    if (totals_.traffic <= 0) return "–";
    return percentText(static_cast<long double>(traffic) /
                       static_cast<long double>(totals_.traffic));
  }

  // `value` is what the reader sees; `exact`, when given, becomes the tooltip with the unrounded
  // figure.
  void writeTotal(const std::string& value, std::string_view label, const std::string& exact = "") {
    out_ += "<li><b";
    if (!exact.empty()) {
      out_ += " title=\"";
      appendHtmlText(out_, exact);
      out_ += "\"";
    }
    out_ += ">";
    appendHtmlText(out_, value);
    out_ += "</b><span>";
    appendHtmlText(out_, label);
    out_ += "</span></li>\n";
  }

  void writeHeader() {
    out_ += "<header>\n<h1>";
    appendHtmlText(out_, title_);
    out_ += "</h1>\n<ul class=\"totals\">\n";
    writeTotal(humanBytes(totals_.traffic), "traffic", exactBytes(totals_.traffic));
    writeTotal(groupedDigits(totals_.visits), "visits");
    writeTotal(groupedDigits(totals_.uniqueVisits), "unique visitors");
    if (split_) {
      writeTotal(groupedDigits(totals_.returningVisits), "returning visitors");
      writeTotal(groupedDigits(totals_.newVisits), "new visitors");
    }
    writeTotal(std::to_string(totals_.countries), totals_.countries == 1 ? "country" : "countries");
    if (totals_.unplacedTraffic != 0) {
      const long double share = totals_.traffic > 0
                                    ? static_cast<long double>(totals_.unplacedTraffic) /
                                          static_cast<long double>(totals_.traffic)
                                    : 0;
      writeTotal(humanBytes(totals_.unplacedTraffic) +
                     (totals_.traffic > 0 ? " (" + percentText(share) + ")" : std::string()),
                 "traffic placed in no country", exactBytes(totals_.unplacedTraffic));
    }
    out_ += "</ul>\n</header>\n";
  }

  // Code, name and figures, one per line, as the map's tooltip shows them.
  std::string tooltip(const WorldMapCountry& country, const KeyStats* stats) const {
    std::vector<std::string> lines = {std::string(country.code) + " " + std::string(country.name)};
    if (!stats) {
      lines.push_back("no traffic");
    } else {
      lines.push_back("Traffic: " + humanBytes(stats->traffic) + " (" + exactBytes(stats->traffic) +
                      "), " + shareText(stats->traffic));
      lines.push_back("Visits: " + groupedDigits(stats->visits));
      lines.push_back("Unique visitors: " + groupedDigits(stats->uniqueVisits));
      if (split_) {
        lines.push_back("Returning visitors: " + groupedDigits(stats->returningVisits) +
                        ", new visitors: " + groupedDigits(stats->newVisits));
      }
    }
    return tooltipText(lines);
  }

  void writeMap() {
    const std::string width = std::to_string(worldMapWidth());
    const std::string height = std::to_string(worldMapHeight());
    out_ += "<figure>\n<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
            width + " " + height +
            "\" role=\"img\" aria-label=\"World map of traffic by country\">\n";
    out_ += "<path class=\"sea\" d=\"";
    out_ += worldMapSphere();
    out_ += "\"/>\n<g class=\"land\">\n";
    for (const WorldMapCountry& country : worldMapCountries()) {
      if (country.path.empty()) continue;
      const auto found = countries_.find(country.code);
      const KeyStats* stats = found == countries_.end() ? nullptr : found->second;
      out_ += "<path class=\"" + colourClass(stats ? stats->traffic : 0) + "\" d=\"";
      out_ += country.path;
      out_ += "\"><title>";
      out_ += tooltip(country, stats);
      out_ += "</title></path>\n";
    }
    out_ += "</g>\n";
    writeMarkers();
    out_ += "</svg>\n<figcaption>\n";
    writeLegend();
    writeUnmapped();
    out_ += "</figcaption>\n</figure>\n";
  }

  // A dot for each country with traffic that is too small to draw, on top
  // of everything else so that no outline hides it.
  void writeMarkers() {
    std::string markers;
    for (const auto& [code, stats] : countries_) {
      const WorldMapCountry* country = findCountry(code);
      if (!country || !country->path.empty() || !country->hasMarker() || stats->traffic <= 0)
        continue;
      markers += "<circle class=\"" + colourClass(stats->traffic) + "\" cx=\"" +
                 std::to_string(country->markerX) + "\" cy=\"" + std::to_string(country->markerY) +
                 "\" r=\"7\"><title>" + tooltip(*country, stats) + "</title></circle>\n";
    }
    if (markers.empty()) return;
    out_ += "<g class=\"markers\">\n" + markers + "</g>\n";
  }

  void writeLegend() {
    out_ += "<ul class=\"legend\">\n<li>Traffic per country:</li>\n";
    std::int64_t highest = 0;
    for (const auto& [code, stats] : countries_) highest = std::max(highest, stats->traffic);
    const std::vector<std::int64_t>& bounds = scale_.lowerBounds;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      const std::int64_t upper = i + 1 < bounds.size() ? bounds[i + 1] : highest;
      std::string label = roundBytes(bounds[i]);
      if (upper != bounds[i]) label += " – " + roundBytes(upper);
      out_ += "<li><span class=\"swatch c" + std::to_string(i) + "\"></span>" + htmlText(label) +
              "</li>\n";
    }
    out_ += "<li><span class=\"swatch none\"></span>no traffic</li>\n</ul>\n";
    if (split_) out_ += kVisitorsNote;
  }

  // Countries in the report that the map shows neither as an outline nor
  // as a marker.
  void writeUnmapped() {
    std::string list;
    for (const RankedRow& row : rows_) {
      if (row.kind != KeyKind::country) continue;
      const WorldMapCountry* country = findCountry(row.stats->key);
      // Mirrors the tests in writeMap and writeMarkers. Change them together, or a country could
      // be missing from both map and list, or appear in both. A country with a marker but no
      // traffic gets no dot and is therefore listed.
      if (country && (!country->path.empty() || (country->hasMarker() && row.stats->traffic > 0))) {
        continue;
      }
      if (!list.empty()) list += ", ";
      list += row.stats->key;
      // A code the map does not know has no name to add and stands alone.
      if (country) {
        list += ' ';
        list += country->name;
      }
    }
    if (list.empty()) return;
    out_ += "<p class=\"unmapped\">Not on the map: ";
    // The list is gathered as plain text and escaped once here, keys and names alike.
    appendHtmlText(out_, list);
    out_ += " (see the table).</p>\n";
  }

  // Figures are escaped like any text: a share too small to show reads
  // "<0.1%".
  void writeFigure(std::string_view figure) {
    out_ += "<td class=\"num\">";
    appendHtmlText(out_, figure);
    out_ += "</td>";
  }

  void writeRow(const RankedRow& row) {
    const KeyStats& stats = *row.stats;
    const bool country = row.kind == KeyKind::country;
    out_ += country ? "<tr>" : "<tr class=\"special\">";
    out_ += "<td class=\"num\">" + (country ? std::to_string(row.rank) : std::string()) + "</td>";
    out_ += "<td class=\"key\">";
    if (stats.key.empty()) {
      out_ += "<i>(empty)</i>";
    } else {
      out_ += "<code>";
      appendHtmlText(out_, stats.key);
      out_ += "</code>";
    }
    out_ += "</td><td class=\"name\">";
    if (country) {
      out_ += "<span class=\"swatch " + colourClass(stats.traffic) + "\"></span>";
      const WorldMapCountry* known = findCountry(stats.key);
      appendHtmlText(out_, known ? known->name : "unknown country code");
    } else {
      appendHtmlText(out_, explainKey(row.kind));
    }
    out_ += "</td>";
    out_ += "<td class=\"num\" title=\"" + htmlText(exactBytes(stats.traffic)) + "\">" +
            htmlText(humanBytes(stats.traffic)) + "</td>";
    writeFigure(shareText(stats.traffic));
    writeFigure(groupedDigits(stats.visits));
    writeFigure(groupedDigits(stats.uniqueVisits));
    if (split_) {
      writeFigure(groupedDigits(stats.returningVisits));
      writeFigure(groupedDigits(stats.newVisits));
    }
    out_ += "</tr>\n";
  }

  void writeTable() {
    if (rows_.empty()) {
      out_ += "<p>The report holds no traffic: no request was counted.</p>\n";
      return;
    }
    out_ +=
        "<table>\n<thead><tr><th class=\"num\">#</th><th>Code</th><th>Name</th>"
        "<th class=\"num\">Traffic</th><th class=\"num\">Share</th><th class=\"num\">Visits</th>"
        "<th class=\"num\">Unique visitors</th>";
    if (split_) {
      out_ += "<th class=\"num\">Returning visitors</th><th class=\"num\">New visitors</th>";
    }
    out_ += "</tr></thead>\n<tbody>\n";
    for (const RankedRow& row : rows_) writeRow(row);
    out_ += "</tbody>\n</table>\n";
  }

  std::string title_;
  const ReportData& report_;
  const MonthDays* days_;
  const bool split_;  // whether the report splits its unique visitors
  Totals totals_;
  std::vector<RankedRow> rows_;
  // Sorted by code, so writeMarkers puts out its dots in an order that does not depend on the
  // figures.
  std::map<std::string_view, const KeyStats*> countries_;
  ColourScale scale_;
  std::string out_;
};

}  // namespace

std::string renderPage(const ReportData& report, const std::optional<std::string>& title,
                       const MonthDays* days) {
  return PageBuilder(report, title, days).build();
}

}  // namespace geotally::html
