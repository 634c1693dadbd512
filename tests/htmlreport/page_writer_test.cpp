#include "htmlreport/page_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlreport/html_text.h"
#include "htmlreport/world_map.h"

namespace geotally::html {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The map's path of a country, from its opening tag to the end of its tooltip.
std::string mapPathOf(const std::string& page, std::string_view code) {
  // The check for an empty outline has to come before the search, because an empty string is found
  // at position 0 of any page.
  const WorldMapCountry* country = findCountry(code);
  if (!country || country->path.empty()) return "";
  const std::size_t path = page.find(std::string(country->path));
  if (path == std::string::npos) return "";
  // The outline's own data identifies the element, so the search goes back from there to the
  // opening tag, which holds the class, and forward to the closing one, past the tooltip.
  const std::size_t start = page.rfind("<path", path);
  return page.substr(start, page.find("</path>", path) - start);
}

// The key is given as the page shows it, escaped and with its markup, such as "<code>US</code>".
// The result stops short of the closing row tag.
std::string rowOf(const std::string& page, const std::string& shownKey) {
  const std::size_t cell = page.find("<td class=\"key\">" + shownKey + "</td>");
  if (cell == std::string::npos) return "";
  const std::size_t start = page.rfind("<tr", cell);
  return page.substr(start, page.find("</tr>", cell) - start);
}

TEST(HtmlText, ShowsAnyBytesAsText) {
  EXPECT_EQ(htmlText("<script>alert(\"x\" & 'y')</script>"),
            "&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;");
  EXPECT_EQ(htmlText("\xC3\xA9\xEF\xBF\xBD"), "\xC3\xA9\xEF\xBF\xBD");  // valid UTF-8 stays
  EXPECT_EQ(htmlText("a\xFF"
                     "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  // Control characters as their visible symbols, NUL and DEL included.
  EXPECT_EQ(htmlText(std::string("\0\t\x1b\x7f", 4)),
            "\xE2\x90\x80\xE2\x90\x89\xE2\x90\x9B\xE2\x90\xA1");
}

TEST(RenderPage, ShadesCountriesWithTrafficAndLeavesTheRestNeutral) {
  // The fields are key, traffic in bytes, visits and unique visitors. The United States have
  // 4,000,000 of 4,020,000 bytes, which gives the 99.5% in the tooltip.
  const ReportData report = {{"US", 4'000'000, 40, 4}, {"DE", 20'000, 3, 2}, {"FR", 0, 5, 1}};
  const std::string page = renderPage(report, std::nullopt);
  const std::string us = mapPathOf(page, "US");
  const std::string de = mapPathOf(page, "DE");
  ASSERT_NE(us, "");
  ASSERT_NE(de, "");
  EXPECT_NE(us.find("class=\"c"), std::string::npos) << us.substr(0, 40);
  // Germany has the smallest traffic above zero, so its figure is the lowest bound and it falls in
  // class 0.
  EXPECT_NE(de.find("class=\"c0\""), std::string::npos) << de.substr(0, 40);
  EXPECT_EQ(us.find("class=\"c0\""), std::string::npos);
  // Traffic 0 and no entry at all are both "no traffic".
  EXPECT_NE(mapPathOf(page, "FR").find("class=\"none\""), std::string::npos);
  EXPECT_NE(mapPathOf(page, "BR").find("class=\"none\""), std::string::npos);
  // The tooltip: code, name and the three figures.
  EXPECT_NE(us.find("<title>US United States&#10;Traffic: 4.00 MB (4,000,000 bytes), 99.5%&#10;"
                    "Visits: 40&#10;Unique visitors: 4</title>"),
            std::string::npos)
      << us.substr(us.find("<title>"));
  // The legend names its classes in human units.
  EXPECT_NE(page.find("<span class=\"swatch c0\"></span>20 kB – "), std::string::npos);
  EXPECT_NE(page.find("<span class=\"swatch none\"></span>no traffic"), std::string::npos);
}

// A report that splits its visitors shows the split in the header, the
// map's tooltips and the table, and says what it means; without the split
// the page names it nowhere.
TEST(RenderPage, ShowsTheVisitorsSplitWhenTheReportHasIt) {
  ReportData report = {{"US", 750, 10, 4, 1, 3, true}, {"DE", 100, 3, 2, 2, 0, true}};
  const std::string page = renderPage(report, std::nullopt);
  EXPECT_NE(page.find("<b>3</b><span>returning visitors</span>"), std::string::npos);
  EXPECT_NE(page.find("<b>3</b><span>new visitors</span>"), std::string::npos);
  EXPECT_NE(mapPathOf(page, "US")
                .find("Unique visitors: 4&#10;Returning visitors: 1, new visitors: 3</title>"),
            std::string::npos)
      << mapPathOf(page, "US");
  EXPECT_TRUE(rowOf(page, "<code>US</code>")
                  .ends_with("<td class=\"num\">4</td><td class=\"num\">1</td>"
                             "<td class=\"num\">3</td>"))
      << rowOf(page, "<code>US</code>");
  EXPECT_NE(page.find("<th class=\"num\">Unique visitors</th><th class=\"num\">Returning "
                      "visitors</th><th class=\"num\">New visitors</th></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"visitors\">A unique visitor is a distinct client address."),
            std::string::npos);
  for (KeyStats& stats : report) {
    stats = {stats.key, stats.traffic, stats.visits, stats.uniqueVisits};
  }
  const std::string plain = renderPage(report, std::nullopt);
  EXPECT_EQ(count(plain, "eturning"), 0u);
  EXPECT_EQ(count(plain, "ew visitor"), 0u);
  EXPECT_EQ(count(plain, "visitors{"), 0u);
}

TEST(RenderPage, TableRanksEveryKeyWithExactBytesAndShares) {
  const ReportData report = {{"DE", 100, 3, 2}, {"US", 750, 10, 4}};
  const std::string page = renderPage(report, std::nullopt);
  const std::string us = rowOf(page, "<code>US</code>");
  EXPECT_EQ(
      us,
      "<tr><td class=\"num\">1</td><td class=\"key\"><code>US</code></td><td class=\"name\">"
      "<span class=\"swatch c1\"></span>United States</td><td class=\"num\" title=\"750 bytes\">"
      "750 B</td><td class=\"num\">88.2%</td><td class=\"num\">10</td><td class=\"num\">4</td>");
  EXPECT_LT(page.find("<code>US</code>"), page.find("<code>DE</code>"));
  // Totals in the header.
  EXPECT_NE(page.find("<b title=\"850 bytes\">850 B</b><span>traffic</span>"), std::string::npos);
  EXPECT_NE(page.find("<b>13</b><span>visits</span>"), std::string::npos);
  EXPECT_NE(page.find("<b>2</b><span>countries</span>"), std::string::npos);
}

// Figures are text like any other: a share too small to show, "<0.1%",
// must not open a tag, in the table or in the header.
TEST(RenderPage, TinySharesAreEscapedAndHeadingsAgree) {
  const ReportData report = {{"US", 10'000'000, 40, 4}, {"DE", 1, 1, 1}, {"-", 2, 1, 1}};
  const std::string page = renderPage(report, std::nullopt);
  EXPECT_EQ(count(page, "<0.1%"), 0u);
  EXPECT_NE(rowOf(page, "<code>DE</code>").find("<td class=\"num\">&lt;0.1%</td>"),
            std::string::npos)
      << rowOf(page, "<code>DE</code>");
  EXPECT_NE(page.find("2 B (&lt;0.1%)</b><span>traffic placed in no country"), std::string::npos);
  // The column and the total of unique visitors say it in the same words.
  EXPECT_NE(page.find("<th class=\"num\">Unique visitors</th>"), std::string::npos);
  EXPECT_NE(page.find("<span>unique visitors</span>"), std::string::npos);
  EXPECT_EQ(count(page, "UniqueVisits"), 0u);
}

TEST(RenderPage, FixedKeysAreRowsOfTheirOwnNeverCountries) {
  const std::string unavailable =
      "This parameter is unavailable for selected data file. Please upgrade the data file.";
  const ReportData report = {{"Invalid IP address.", 10, 1, 1},
                             {"-", 20, 2, 1},
                             {unavailable, 30, 3, 1},
                             {"", 40, 4, 1},
                             {"US", 100, 1, 1}};
  const std::string page = renderPage(report, std::nullopt);
  struct Case {
    std::string shownKey;
    std::string explanation;
  };
  const std::vector<Case> cases = {
      {"<code>Invalid IP address.</code>", "not a valid IP address"},
      {"<code>-</code>", "assigns these addresses to no country"},
      {"<code>" + unavailable + "</code>", "does not cover these addresses"},
      {"<i>(empty)</i>", "an empty country code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shownKey);
    const std::string row = rowOf(page, c.shownKey);
    ASSERT_NE(row, "");
    EXPECT_TRUE(row.starts_with("<tr class=\"special\"><td class=\"num\"></td>")) << row;
    EXPECT_NE(row.find(c.explanation), std::string::npos) << row;
    EXPECT_EQ(row.find("swatch"), std::string::npos) << row;
  }
  EXPECT_NE(page.find("<b>1</b><span>country</span>"), std::string::npos);
  EXPECT_NE(page.find("<b title=\"100 bytes\">100 B (50.0%)</b><span>traffic placed in no country"),
            std::string::npos);
  // The scale is made from the one country alone.
  EXPECT_NE(page.find("<span class=\"swatch c0\"></span>100 B</li>"), std::string::npos);
}

TEST(RenderPage, HostileKeysAndTitlesStayText) {
  const std::vector<std::string> hostile = {"<script>alert(1)</script>",
                                            "\"><img src=x onerror=alert(1)>",
                                            "a&amp;b",
                                            "\xEF\xBF\xBD\xEF\xBF\xBD",
                                            "</title><title>",
                                            "'\x01"};
  ReportData report;
  for (const std::string& key : hostile) report.push_back({key, 5, 1, 1});
  const std::string title = "<b>\"Q3\" & 'more'</b>";
  const std::string page = renderPage(report, title);
  for (const std::string& key : hostile) {
    EXPECT_NE(page.find("<code>" + htmlText(key) + "</code>"), std::string::npos) << key;
  }
  EXPECT_EQ(count(page, "<script"), 0u);
  EXPECT_EQ(count(page, "<img"), 0u);
  EXPECT_EQ(count(page, "<title>"), count(page, "</title>"));
  EXPECT_NE(page.find("<title>&lt;b&gt;&quot;Q3&quot; &amp; &#39;more&#39;&lt;/b&gt;</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<h1>&lt;b&gt;&quot;Q3&quot;"), std::string::npos);
  EXPECT_NE(page.find("<code>a&amp;amp;b</code>"), std::string::npos);
}

TEST(RenderPage, NeedsNothingFromOutside) {
  const ReportData report = {{"US", 100, 1, 1}, {"SG", 50, 1, 1}, {"ZZ", 5, 1, 1}, {"TK", 0, 1, 1}};
  const std::string page = renderPage(report, std::nullopt);
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"),
            std::string::npos);
  EXPECT_EQ(count(page, "<script"), 0u);
  EXPECT_EQ(count(page, "<link"), 0u);
  EXPECT_EQ(count(page, "url("), 0u);
  EXPECT_EQ(count(page, "@import"), 0u);
  EXPECT_EQ(count(page, "src="), 0u);
  EXPECT_EQ(count(page, "href="), 0u);
  // Countries too small for an outline show as a marker, if they have
  // traffic; those that the map cannot show at all are named under it.
  const WorldMapCountry* singapore = findCountry("SG");
  ASSERT_TRUE(singapore->path.empty() && singapore->hasMarker());
  EXPECT_NE(
      page.find("<circle class=\"c3\" cx=\"" + std::to_string(singapore->markerX) + "\" cy=\"" +
                std::to_string(singapore->markerY) + "\" r=\"7\"><title>SG Singapore&#10;"),
      std::string::npos);
  EXPECT_EQ(count(page, "<circle"), 1u);
  EXPECT_NE(page.find("Not on the map: ZZ, TK Tokelau (see the table)"), std::string::npos);
  EXPECT_NE(rowOf(page, "<code>ZZ</code>").find("unknown country code"), std::string::npos);
}

TEST(RenderPage, EmptyReport) {
  const std::string page = renderPage({}, std::string("November"));
  EXPECT_NE(page.find("<h1>November</h1>"), std::string::npos);
  EXPECT_NE(page.find("no request was counted"), std::string::npos);
  EXPECT_EQ(count(page, "<table"), 0u);
  // Without traffic the scale has no classes, so no outline on the map may carry the first one.
  EXPECT_EQ(count(page, "class=\"c0\""), 0u);
  EXPECT_NE(page.find("<b title=\"0 bytes\">0 B</b>"), std::string::npos);
}

TEST(WorldMap, NamesEveryCodeAndDrawsTheLargeCountries) {
  for (std::string_view code : {"US", "BR", "RU", "CN", "AU", "DE", "ZA", "IN", "FJ", "XK"}) {
    const WorldMapCountry* country = findCountry(code);
    ASSERT_NE(country, nullptr) << code;
    EXPECT_FALSE(country->path.empty()) << code;
  }
  EXPECT_EQ(findCountry("SG")->name, "Singapore");
  EXPECT_EQ(findCountry("BO")->name, "Bolivia");
  // An unknown code gives a null pointer, which callers have to check before they read the name or
  // the outline.
  EXPECT_EQ(findCountry("ZZ"), nullptr);
  EXPECT_GE(worldMapCountries().size(), 249u);
}

}  // namespace
}  // namespace geotally::html
