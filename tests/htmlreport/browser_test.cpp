// Renders pages in a real browser, headless Chromium, and reads the
// screenshot: the map must be drawn, and the page must ask for nothing
// outside itself. Skipped, with a message, where Chromium is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "htmlreport/json_parser.h"
#include "htmlreport/world_map.h"
#include "month_fixture.h"
#include "png_image.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally::html {
namespace {

using testing::ProgramLaunch;
using testing::ProgramRun;
using testing::Rgb;
using testing::runProgram;

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 1000;
const Rgb kSea = testing::parseHexColour("#eef3f8");
const Rgb kNoTraffic = testing::parseHexColour("#d9dde2");

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string findChromium() {
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= directories.size();) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/chromium";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Everything in a page that would make a browser fetch something: loading
// attributes whose value is not a data: URL or a fragment, CSS url() and
// @import, and any absolute URL at all, bar the SVG namespace name, which
// names and is never fetched. (A plain scan: std::regex does not build
// warning-free under the sanitizers with this compiler.)
std::vector<std::string> outsideReferences(const std::string& html) {
  std::vector<std::string> found;
  const std::string lower = lowerCase(html);
  for (const std::string name :
       {"src", "href", "srcset", "action", "formaction", "poster", "background", "ping", "data"}) {
    for (std::size_t at = lower.find(name); at != std::string::npos;
         at = lower.find(name, at + 1)) {
      if (at > 0 && isNameChar(lower[at - 1])) continue;
      std::size_t i = at + name.size();
      while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
      if (i >= lower.size() || lower[i] != '=') continue;
      ++i;
      while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
      if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) ++i;
      std::size_t end = i;
      while (end < html.size() &&
             std::string_view("\"' >").find(html[end]) == std::string_view::npos)
        ++end;
      const std::string value = html.substr(i, end - i);
      if (!value.starts_with("data:") && !value.starts_with("#"))
        found.push_back(html.substr(at, end - at));
    }
  }
  for (const std::string css : {"url(", "url (", "@import"}) {
    for (std::size_t at = lower.find(css); at != std::string::npos; at = lower.find(css, at + 1)) {
      found.push_back(html.substr(at, css.size()));
    }
  }
  for (std::size_t at = html.find("://"); at != std::string::npos; at = html.find("://", at + 1)) {
    std::size_t start = at;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(html[start - 1])) ||
                         std::string_view("+.-").find(html[start - 1]) != std::string_view::npos)) {
      --start;
    }
    std::size_t end = at + 3;
    while (end < html.size() &&
           std::string_view("\"' <>)").find(html[end]) == std::string_view::npos &&
           !std::isspace(static_cast<unsigned char>(html[end]))) {
      ++end;
    }
    const std::string url = html.substr(start, end - start);
    if (url != "http://www.w3.org/2000/svg") found.push_back(url);
  }
  return found;
}

// The URLs that the page itself asked for, from Chromium's network log.
// The browser's own background requests carry no initiating origin ("not an
// origin"); a page's requests do ("null" for a page opened from a file).
std::vector<std::string> pageRequests(const std::string& netLogText, std::string& error) {
  std::vector<std::string> urls;
  const auto log = parseJson(netLogText, 64);
  if (!log) {
    error = "network log unreadable: " + log.error().what;
    return urls;
  }
  const auto member = [](const JsonValue& object, std::string_view name) -> const JsonValue* {
    for (const auto& [key, value] : object.members) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  const JsonValue* constants = member(*log, "constants");
  const JsonValue* types = constants ? member(*constants, "logEventTypes") : nullptr;
  const JsonValue* startJob = types ? member(*types, "URL_REQUEST_START_JOB") : nullptr;
  const JsonValue* events = member(*log, "events");
  if (!startJob || !events) {
    error = "network log without request events";
    return urls;
  }
  for (const JsonValue& event : events->elements) {
    const JsonValue* type = member(event, "type");
    const JsonValue* params = member(event, "params");
    if (!type || type->text != startJob->text || !params) continue;
    const JsonValue* initiator = member(*params, "initiator");
    const JsonValue* url = member(*params, "url");
    if (initiator && initiator->text != "not an origin") urls.push_back(url ? url->text : "?");
  }
  return urls;
}

struct Screenshot {
  testing::PngImage image;
  std::vector<std::string> pageRequests;
};

// Keeps a copy of a screenshot, to look at, when GEOTALLY_SCREENSHOT_DIR
// names a directory.
void keepScreenshot(const std::string& png, const std::string& name) {
  const char* directory = std::getenv("GEOTALLY_SCREENSHOT_DIR");
  if (directory == nullptr || *directory == '\0') return;
  std::filesystem::copy_file(png, std::filesystem::path(directory) / name,
                             std::filesystem::copy_options::overwrite_existing);
}

// Opens the page in headless Chromium, with a fresh profile and no
// background services, and takes a screenshot of the window, as tall as
// asked. Chromium runs as root only without its sandbox, which it then
// needs turned off.
Screenshot renderInChromium(const std::string& chromium, const testing::TempDir& dir,
                            const std::string& page, int windowHeight = kWindowHeight) {
  const std::string png = dir.path("shot.png");
  const std::string netLog = dir.path("netlog.json");
  std::filesystem::create_directory(dir.path("profile"));
  ProgramLaunch launch;
  launch.binary = "/usr/bin/timeout";
  launch.arguments = {
      "120",
      chromium,
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--hide-scrollbars",
      "--user-data-dir=" + dir.path("profile"),
      "--log-net-log=" + netLog,
      "--screenshot=" + png,
      "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(windowHeight),
      "file://" + page};
  if (::geteuid() == 0) launch.arguments.insert(launch.arguments.begin() + 3, "--no-sandbox");
  const ProgramRun run = runProgram(launch);
  Screenshot shot;
  EXPECT_EQ(run.status, 0) << run.err;
  std::string error;
  EXPECT_TRUE(testing::decodePng(readFile(png), shot.image, error)) << error << "\n" << run.err;
  shot.pageRequests = pageRequests(readFile(netLog), error);
  keepScreenshot(png, std::filesystem::path(page).stem().string() + ".png");
  EXPECT_EQ(error, "");
  return shot;
}

// Longitude and latitude in degrees to map units, as the map was drawn:
// Equal Earth, the map as wide as its width, the equator halfway down.
std::pair<double, double> projectToMap(double lon, double lat) {
  constexpr double A1 = 1.340264, A2 = -0.081106, A3 = 0.000893, A4 = 0.003796;
  const auto forward = [&](double lambda, double phi) {
    const double theta = std::asin(std::sqrt(3.0) / 2 * std::sin(phi));
    const double t2 = theta * theta, t6 = t2 * t2 * t2;
    const double x = 2 * std::sqrt(3.0) * lambda * std::cos(theta) /
                     (3 * (9 * A4 * t6 * t2 + 7 * A3 * t6 + 3 * A2 * t2 + A1));
    const double y = theta * (A4 * t6 * t2 + A3 * t6 + A2 * t2 + A1);
    return std::pair(x, y);
  };
  const double scale = worldMapWidth() / 2.0 / forward(M_PI, 0).first;
  const auto [x, y] = forward(lon * M_PI / 180, lat * M_PI / 180);
  return {worldMapWidth() / 2.0 + x * scale, worldMapHeight() / 2.0 - y * scale};
}

// Where the map lies in the screenshot: the sea's leftmost, rightmost and
// topmost pixels are the globe's edges at the equator and the North Pole.
struct MapPlacement {
  int left = -1, right = -1, top = -1;
  Rgb colourAt(const testing::PngImage& image, double lon, double lat) const {
    const auto [x, y] = projectToMap(lon, lat);
    const double pixelsPerUnit = double(right - left + 1) / worldMapWidth();
    return image.at(static_cast<int>(left + x * pixelsPerUnit),
                    static_cast<int>(top + y * pixelsPerUnit));
  }
};

MapPlacement placeMap(const testing::PngImage& image) {
  MapPlacement map;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!(image.at(x, y) == kSea)) continue;
      if (map.top < 0) map.top = y;
      if (map.left < 0 || x < map.left) map.left = x;
      map.right = std::max(map.right, x);
    }
  }
  return map;
}

// The fill of a country on the page, looked up through its class.
Rgb fillOf(const std::string& page, std::string_view code) {
  const std::size_t path = page.find(std::string(findCountry(code)->path));
  const std::size_t classStart = page.rfind("<path class=\"", path) + 13;
  const std::string name = page.substr(classStart, page.find('"', classStart) - classStart);
  const std::size_t rule = page.find("." + name + "{fill:");
  return testing::parseHexColour(page.substr(rule + name.size() + 7, 7));
}

// Skips the test where Chromium is not installed, or fails it where the
// browser test is required (in CI).
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium = findChromium();
    if (!chromium.empty()) return;
    if (std::getenv("GEOTALLY_REQUIRE_BROWSER")) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed: the page is not checked in a browser";
  }
  std::string chromium;
};

TEST_F(Browser, SampleReportPageDrawsTheMapAndFetchesNothing) {
  const testing::TempDir dir;

  ProgramLaunch geotally;
  geotally.binary = GEOTALLY_BINARY;
  geotally.arguments = {
      GEOTALLY_SAMPLE_DATABASE,
      std::string("--log-file=") + GEOTALLY_SOURCE_DIR + "/sample/access.log",
      std::string("--log-file=") + GEOTALLY_SOURCE_DIR + "/sample/access-2.log.gz",
      "--date-from=2026-11-01T00:00:00"};
  geotally.outputPath = dir.path("report.json");
  ASSERT_EQ(runProgram(geotally).status, 0);

  ProgramLaunch html;
  html.binary = GEOTALLY_HTML_BINARY;
  html.arguments = {"--title", "Sample report", dir.path("report.json")};
  html.outputPath = dir.path("page.html");
  const ProgramRun made = runProgram(html);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string page = readFile(dir.path("page.html"));
  EXPECT_EQ(outsideReferences(page), std::vector<std::string>{});
  EXPECT_NE(page.find("http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"),
            std::string::npos);

  const Screenshot shot = renderInChromium(chromium, dir, dir.path("page.html"));
  ASSERT_EQ(shot.image.width, kWindowWidth);
  EXPECT_EQ(shot.pageRequests, std::vector<std::string>{});

  const MapPlacement map = placeMap(shot.image);
  ASSERT_GE(map.top, 0) << "no sea on the screenshot: the map is not drawn";
  EXPECT_GT(map.right - map.left, kWindowWidth / 2);
  struct Place {
    std::string_view code;
    double lon, lat;
    Rgb expected;
  };
  // The sample's traffic: the most in the United States, the least in
  // Brazil, none in Australia or Russia.
  const std::vector<Place> places = {
      {"US", -98, 39, fillOf(page, "US")},   {"BR", -50, -10, fillOf(page, "BR")},
      {"JP", 138.5, 36, fillOf(page, "JP")}, {"AU", 134, -25, kNoTraffic},
      {"RU", 100, 62, kNoTraffic},
  };
  EXPECT_NE(fillOf(page, "US"), kNoTraffic);
  EXPECT_NE(fillOf(page, "US"), fillOf(page, "BR"));
  for (const Place& place : places) {
    EXPECT_EQ(describe(map.colourAt(shot.image, place.lon, place.lat)), describe(place.expected))
        << place.code;
  }
}

int pixelsOf(const testing::PngImage& image, const Rgb& colour) {
  int count = 0;
  for (const Rgb& pixel : image.pixels) count += pixel == colour ? 1 : 0;
  return count;
}

// The colour of a series of the month's charts, as the page's style gives it.
Rgb seriesColour(const std::string& page, int series) {
  const std::string rule = ".s" + std::to_string(series) + "{fill:";
  return testing::parseHexColour(page.substr(page.find(rule) + rule.size(), 7));
}

TEST_F(Browser, MonthPageDrawsEveryDayAndFetchesNothing) {
  const testing::TempDir dir;
  const testing::MonthFixture month = testing::makeMonthFixture(dir);
  ProgramLaunch html;
  html.binary = GEOTALLY_HTML_BINARY;
  html.arguments = {"--month=2026-11", "--days=" + month.reportsDirectory,
                    "--output=" + dir.path("month-page.html"), month.monthReport};
  const ProgramRun made = runProgram(html);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string page = readFile(dir.path("month-page.html"));
  EXPECT_EQ(outsideReferences(page), std::vector<std::string>{});

  // Tall enough for the three charts and the map below them.
  const Screenshot shot = renderInChromium(chromium, dir, dir.path("month-page.html"), 1800);
  ASSERT_EQ(shot.image.width, kWindowWidth);
  EXPECT_EQ(shot.pageRequests, std::vector<std::string>{});
  // Every series is drawn: five leading countries and the rest, in bars
  // wide enough to show, in each of three charts.
  for (int series = 0; series <= 5; ++series) {
    EXPECT_GT(pixelsOf(shot.image, seriesColour(page, series)), 3 * 28 * 20) << "series " << series;
  }
  // The map is drawn below them.
  EXPECT_GE(placeMap(shot.image).top, 0) << "no sea on the screenshot";
}

TEST_F(Browser, TheChecksSeeAPageThatFetches) {
  const testing::TempDir dir;
  // Port 9 on the loopback address: nothing answers, nothing leaves the machine.
  const std::string page = dir.write(
      "fetching.html",
      "<!DOCTYPE html><html><body><img src=\"http://127.0.0.1:9/probe.png\"></body></html>");
  EXPECT_EQ(outsideReferences(readFile(page)),
            (std::vector<std::string>{"src=\"http://127.0.0.1:9/probe.png",
                                      "http://127.0.0.1:9/probe.png"}));
  const Screenshot shot = renderInChromium(chromium, dir, page);
  EXPECT_EQ(shot.pageRequests, std::vector<std::string>{"http://127.0.0.1:9/probe.png"});
}

}  // namespace
}  // namespace geotally::html
