#include "main/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "testing/program_run.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

// On failure this records the error and returns an empty string. No report is empty, as even an
// empty map gives two braces, so the caller's comparison fails as well.
std::string render(const StatsMap& stats) {
  const Result<std::string> report = RenderReport(stats);
  EXPECT_TRUE(report.has_value());
  return report.value_or("");
}

TEST(RenderReport, EmptyMapIsTwoBraces) { EXPECT_EQ(render({}), "{}"); }

TEST(RenderReport, OneCountryIsSevenLines) {
  EXPECT_EQ(render({{"US", {1234, 10, 3}}}),
            "{\n"
            "  \"US\": {\n"
            "    \"Traffic\": 1234,\n"
            "    \"Visits\": 10,\n"
            "    \"UniqueVisits\": 3\n"
            "  }\n"
            "}");
}

TEST(RenderReport, CommasBetweenCountriesAndPlainDecimalValues) {
  // The lowest value has no positive counterpart in 64 bits, so a writer that negated it before
  // printing the digits would overflow.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(render({{"DE", {0, 0, 0}}, {"FR", {-5, lowest, highest}}}),
            "{\n"
            "  \"DE\": {\n"
            "    \"Traffic\": 0,\n"
            "    \"Visits\": 0,\n"
            "    \"UniqueVisits\": 0\n"
            "  },\n"
            "  \"FR\": {\n"
            "    \"Traffic\": -5,\n"
            "    \"Visits\": -9223372036854775808,\n"
            "    \"UniqueVisits\": 9223372036854775807\n"
            "  }\n"
            "}");
}

TEST(RenderReport, OrdersCountriesByUnsignedBytesBeforeEscaping) {
  StatsMap stats;
  // Escaped, "&" would start with a backslash and sort after the letters;
  // with a signed char, 0xFF would sort first.
  for (const char* key : {"US", "a", "\xFF", "AB", "DE", "B", "-", "A", "&", "z", ""}) {
    stats[key] = LogStats{};
  }
  const std::string report = render(stats);
  std::vector<std::string> keys;
  // A country line has two blanks before its quote and a field line has four, so this pattern
  // finds countries alone. It is four characters long, hence the offset to the key's first byte;
  // the key runs up to the quote, colon and brace that follow it.
  for (std::size_t line = report.find("\n  \""); line != std::string::npos;
       line = report.find("\n  \"", line + 1)) {
    const std::size_t start = line + 4;
    keys.push_back(report.substr(start, report.find("\": {", start) - start));
  }
  // The raw bytes decide: "&" is 0x26 and comes before "-" at 0x2D, capitals come before small
  // letters, and a prefix such as "A" comes before "AB". The 0xFF key is last although it is
  // written as an escape.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "\\u0026", "-", "A", "AB", "B", "DE", "US", "a",
                                            "z", "\\ufffd"}));
}

struct EscapeCase {
  std::string key;
  std::string written;  // between the quotes
};

TEST(RenderReport, EscapesKeysIntoValidUtf8Json) {
  using namespace std::string_literals;
  const std::vector<EscapeCase> cases = {
      {"US", "US"},
      {"", ""},
      {"This parameter is unavailable for selected data file. Please upgrade the data file.",
       "This parameter is unavailable for selected data file. Please upgrade the data file."},
      {"a<b>c&d", R"(a\u003cb\u003ec\u0026d)"},
      {"q\"b\\", R"(q\"b\\)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"\x01\x1F\x0B"s + '\0', R"(\u0001\u001f\u000b\u0000)"},
      {" ~\x7F", " ~\x7F"},
      // Well-formed UTF-8 of two, three and four bytes, the extremes included.
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
      {"\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"(\u2028\u2029)"},
      // One replacement for each byte at which no well-formed sequence starts.
      {"\xFF", R"(\ufffd)"},
      {"\xE2\x82"
       "A",
       R"(\ufffd\ufffdA)"},
      {"\x80"
       "A\xBF",
       R"(\ufffdA\ufffd)"},
      {"\xC3", R"(\ufffd)"},
      {"\xC0\xAF\xC1\xBF", R"(\ufffd\ufffd\ufffd\ufffd)"},                      // overlong
      {"\xE0\x9F\xBF", R"(\ufffd\ufffd\ufffd)"},                                // overlong
      {"\xF0\x8F\xBF\xBF", R"(\ufffd\ufffd\ufffd\ufffd)"},                      // overlong
      {"\xED\xA0\x80\xED\xBF\xBF", R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},  // surrogates
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},                      // above U+10FFFF
      {"\xF5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xF0\x9F\x98"
       "A",
       R"(\ufffd\ufffd\ufffdA)"},
      {"\xC3\xC3\xA9", "\\ufffd\xC3\xA9"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(
        render({{c.key, {1, 2, 3}}}),
        "{\n  \"" + c.written +
            "\": {\n    \"Traffic\": 1,\n    \"Visits\": 2,\n    \"UniqueVisits\": 3\n  }\n}");
  }
}

TEST(RenderReportAs, CsvHasAHeaderAndOneLinePerKeyInTheJsonOrder) {
  using namespace std::string_literals;
  EXPECT_EQ(RenderCsvReport({}), "Key,Traffic,Visits,UniqueVisits");
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(RenderCsvReport({{"US", {1234, 10, 3}}, {"-", {0, 0, 0}}, {"DE", {-5, lowest, 7}}}),
            "Key,Traffic,Visits,UniqueVisits\n"
            "\"-\",0,0,0\n"
            "\"DE\",-5,-9223372036854775808,7\n"
            "\"US\",1234,10,3");
  // Quotes doubled; control characters and bytes that are not UTF-8 each
  // one U+FFFD, so a row stays one line; commas and the rest as they are.
  const std::vector<EscapeCase> cases = {
      {"", ""},
      {"Invalid IP address.", "Invalid IP address."},
      {"a,\"b\"\\", "a,\"\"b\"\"\\"},
      {"L1\nL2\r\t\x7F"s + '\0', "L1\uFFFDL2\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xC3\xA9\xE2\x80\xA8\xFF", "\xC3\xA9\xE2\x80\xA8\uFFFD"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(RenderCsvReport({{c.key, {1, 2, 3}}}),
              "Key,Traffic,Visits,UniqueVisits\n\"" + c.written + "\",1,2,3");
  }
}

TEST(RenderReportAs, PrometheusGivesThreeGaugesWithEscapedLabels) {
  using namespace std::string_literals;
  const std::string help =
      "# HELP geotally_traffic_bytes Bytes of the response bodies sent to the clients of a "
      "country.\n"
      "# TYPE geotally_traffic_bytes gauge\n";
  EXPECT_EQ(RenderPrometheusReport({{"US", {1234, 10, 3}}, {"DE", {5, 1, 1}}}),
            help +
                "geotally_traffic_bytes{country=\"DE\"} 5\n"
                "geotally_traffic_bytes{country=\"US\"} 1234\n"
                "# HELP geotally_requests Requests counted from the clients of a country.\n"
                "# TYPE geotally_requests gauge\n"
                "geotally_requests{country=\"DE\"} 1\n"
                "geotally_requests{country=\"US\"} 10\n"
                "# HELP geotally_unique_visitors Distinct client addresses among the requests "
                "counted from a country.\n"
                "# TYPE geotally_unique_visitors gauge\n"
                "geotally_unique_visitors{country=\"DE\"} 1\n"
                "geotally_unique_visitors{country=\"US\"} 3");
  // Backslash, double quote and line feed escaped, as the format has it;
  // other characters are the label's own, bytes that are not UTF-8 U+FFFD.
  const std::vector<EscapeCase> cases = {
      {"", ""},
      {"a\\b\"c\nd", R"(a\\b\"c\nd)"},
      {"\t\r\x7F"s + '\0', "\t\r\x7F"s + '\0'},
      {"\xC3\xA9\xFF"
       "A",
       "\xC3\xA9\uFFFDA"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string text = RenderPrometheusReport({{c.key, {1, 2, 3}}});
    EXPECT_TRUE(
        text.starts_with(help + "geotally_traffic_bytes{country=\"" + c.written + "\"} 1\n"))
        << text;
  }
  EXPECT_EQ(RenderPrometheusReport({}).find("\ngeotally"), std::string::npos);
}

// The split's two figures follow UniqueVisits in every format, and only
// with the split: the same stats without it give the report of before.
TEST(RenderReportAs, TheVisitorsSplitAddsTwoFiguresToEachFormat) {
  const StatsMap stats = {{"US", {1234, 10, 3, 1, 2}}, {"DE", {5, 1, 1, 0, 1}}};
  const VisitorSplit split = VisitorSplit::returningAndNew;
  EXPECT_EQ(*RenderReport({{"US", {1234, 10, 3, 1, 2}}}, split),
            "{\n"
            "  \"US\": {\n"
            "    \"Traffic\": 1234,\n"
            "    \"Visits\": 10,\n"
            "    \"UniqueVisits\": 3,\n"
            "    \"ReturningVisits\": 1,\n"
            "    \"NewVisits\": 2\n"
            "  }\n"
            "}");
  EXPECT_EQ(RenderCsvReport(stats, split),
            "Key,Traffic,Visits,UniqueVisits,ReturningVisits,NewVisits\n"
            "\"DE\",5,1,1,0,1\n"
            "\"US\",1234,10,3,1,2");
  const std::string prometheus = RenderPrometheusReport(stats, split);
  EXPECT_TRUE(prometheus.starts_with(RenderPrometheusReport(stats) + "\n")) << prometheus;
  EXPECT_TRUE(prometheus.ends_with(
      "# TYPE geotally_returning_visitors gauge\n"
      "geotally_returning_visitors{country=\"DE\"} 0\n"
      "geotally_returning_visitors{country=\"US\"} 1\n"
      "# HELP geotally_new_visitors Distinct client addresses of a country not seen in the "
      "tallies given to tell returning visitors by.\n"
      "# TYPE geotally_new_visitors gauge\n"
      "geotally_new_visitors{country=\"DE\"} 1\n"
      "geotally_new_visitors{country=\"US\"} 2"))
      << prometheus;
  EXPECT_EQ(*RenderReport(stats), *RenderReport(stats, VisitorSplit::none));
  EXPECT_EQ(RenderCsvReport({{"US", {1234, 10, 3, 1, 2}}}),
            "Key,Traffic,Visits,UniqueVisits\n\"US\",1234,10,3");
}

// Runs geotally over the same log with each --format: the CSV parsed by
// Python's csv module and the Prometheus text checked against the text
// format's rules, both against the JSON report's figures, keys of awkward
// bytes among them.
class ReportFormats : public ::testing::Test {
 protected:
  ReportFormats() {
    using namespace std::string_literals;
    makegeodb::Database database;
    const std::vector<std::pair<std::uint32_t, std::string>> ranges = {{0x00000000, "-"},
                                                                       {0xC0000200, "US"},
                                                                       {0xC0000240, "A\"B\\C"},
                                                                       {0xC0000280, "L1\nL2"},
                                                                       {0xC00002A0, "\xFF\xC3\xA9"},
                                                                       {0xC00002C0, "T\tAB"},
                                                                       {0xC6336400, "DE"},
                                                                       {0xC6336500, "-"}};
    for (const auto& [from, code] : ranges) {
      database.ipv4.rows.push_back({from, {makegeodb::Country{code, code}}});
    }
    database_ = dir_.write("countries.bin", *makegeodb::encodeDatabase(database));
    std::string log;
    for (const char* address :
         {"192.0.2.1", "192.0.2.2", "192.0.2.1", "192.0.2.65", "192.0.2.129", "192.0.2.161",
          "192.0.2.193", "198.51.100.7", "10.0.0.1", "bogus"}) {
      log += testing::logLine(address, std::to_string(100 + log.size()));
    }
    log_ = dir_.write("access.log", log);
  }

  std::string runWith(const std::string& option, const std::string& name,
                      const std::vector<std::string>& more = {}) {
    testing::ProgramLaunch launch;
    launch.binary = GEOTALLY_BINARY;
    launch.arguments = {database_, "--log-file=" + log_, "--date-from=2026-11-01T00:00:00"};
    if (!option.empty()) launch.arguments.push_back(option);
    launch.arguments.insert(launch.arguments.end(), more.begin(), more.end());
    launch.outputPath = dir_.path(name);
    const testing::ProgramRun run = testing::runProgram(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    return launch.outputPath;
  }

  testing::ProgramRun check(const std::string& json, const std::string& csv,
                            const std::string& prometheus) {
    return testing::runProgram(
        "/usr/bin/python3",
        {GEOTALLY_SOURCE_DIR "/tests/main/report_formats_check.py", json, csv, prometheus});
  }

  testing::TempDir dir_;
  std::string database_;
  std::string log_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ReportFormats, CsvAndPrometheusCarryTheJsonFigures) {
  const std::string json = runWith("", "report.json");
  EXPECT_EQ(readAll(runWith("--format=json", "named.json")), readAll(json));
  EXPECT_NE(readAll(json).find("\"L1\\nL2\""), std::string::npos);  // the awkward keys are there
  const std::string csv = runWith("--format=csv", "report.csv");
  const std::string prometheus = runWith("--format=prometheus", "report.prom");
  const testing::ProgramRun checked = check(json, csv, prometheus);
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(checked.status, 0) << checked.err;
}

TEST_F(ReportFormats, CsvAndPrometheusCarryTheVisitorsSplit) {
  const std::string seen = dir_.path("seen.tally");
  const testing::ProgramRun saved = testing::runProgram(
      {database_, "--date-from=2026-11-01T00:00:00", "--save-tally=" + seen,
       "--log-file=" + dir_.write("seen.log", testing::logLine("192.0.2.1", "5") +
                                                  testing::logLine("192.0.2.161", "5") +
                                                  testing::logLine("bogus", "5"))});
  ASSERT_EQ(saved.status, 0) << saved.out;
  const std::vector<std::string> split = {"--returning-from=" + seen};
  const std::string json = runWith("", "split.json", split);
  ASSERT_NE(readAll(json).find("\"ReturningVisits\": 1,"), std::string::npos) << readAll(json);
  const std::string csv = runWith("--format=csv", "split.csv", split);
  const std::string prometheus = runWith("--format=prometheus", "split.prom", split);
  const testing::ProgramRun checked = check(json, csv, prometheus);
  EXPECT_EQ(checked.out, "");
  EXPECT_EQ(checked.status, 0) << checked.err;
  // Without the split's columns and gauges, they do not carry the report.
  EXPECT_EQ(check(json, runWith("--format=csv", "plain.csv"), prometheus).status, 1);
  EXPECT_EQ(check(json, csv, runWith("--format=prometheus", "plain.prom")).status, 1);
}

// The checker itself catches each kind of fault.
TEST_F(ReportFormats, TheCheckerSeesBrokenOutputs) {
  const std::string json =
      dir_.write("r.json", R"({"US": {"Traffic": 5, "Visits": 2, "UniqueVisits": 1}})");
  const std::string goodCsv = "Key,Traffic,Visits,UniqueVisits\n\"US\",5,2,1\n";
  const auto prometheus = [](const std::string& label, const std::string& traffic) {
    return "# HELP geotally_traffic_bytes b\n# TYPE geotally_traffic_bytes gauge\n"
           "geotally_traffic_bytes{country=\"" +
           label + "\"} " + traffic +
           "\n"
           "# HELP geotally_requests r\n# TYPE geotally_requests "
           "gauge\ngeotally_requests{country=\"" +
           label +
           "\"} 2\n# HELP geotally_unique_visitors u\n# TYPE geotally_unique_visitors gauge\n"
           "geotally_unique_visitors{country=\"" +
           label + "\"} 1\n";
  };
  const std::string goodProm = prometheus("US", "5");
  ASSERT_EQ(check(json, dir_.write("c", goodCsv), dir_.write("p", goodProm)).status, 0);
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"Key,Traffic,Visits,UniqueVisits\n\"US\",5,2,2\n", goodProm},
      {"Key,Traffic,Visits\n\"US\",5,2\n", goodProm},
      {"Key,Traffic,Visits,UniqueVisits\n\"U\"S\",5,2,1\n", goodProm},
      {goodCsv, prometheus("US", "6")},
      {goodCsv, prometheus("U\"S", "5")},
      {goodCsv, prometheus("U\\S", "5")},
      {goodCsv, goodProm.substr(0, goodProm.size() - 1)},
      {goodCsv, "geotally_traffic_bytes{country=\"US\"} 5\n" +
                    goodProm.substr(goodProm.find("# HELP geotally_r"))},
      {goodCsv, goodProm + "# TYPE geotally_traffic_bytes gauge\n"},
      {goodCsv, goodProm + "geotally_traffic_bytes{country=\"DE\"} 5\n"},
      {goodCsv, goodProm + "1geotally{country=\"US\"} 5\n"},
      {goodCsv, goodProm + "geotally_x{1country=\"US\"} 5\n"},
  };
  for (const auto& [csv, prom] : broken) {
    SCOPED_TRACE(csv + prom);
    const testing::ProgramRun checked = check(json, dir_.write("c", csv), dir_.write("p", prom));
    EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
  }
}

TEST(ReportFormatOption, AnUnknownFormatIsRefusedBeforeAnythingIsOpened) {
  for (const char* value : {"xml", "", "JSON", "csv "}) {
    SCOPED_TRACE(value);
    const testing::ProgramRun run = testing::runProgram(std::vector<std::string>{
        "/nonexistent.bin", "--log-file=/nonexistent.log", std::string("--format=") + value});
    EXPECT_EQ(run.out, "error parsing --format: \"" + std::string(value) +
                           "\" is not a report format (json, csv or prometheus)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace geotally
