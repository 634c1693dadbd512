#include "htmlreport/report_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace geotally::html {
namespace {

TEST(ReadReport, ReadsWhatGeotallyPrints) {
  const Result<ReportData> report = readReport(
      "{\n  \"-\": {\n    \"Traffic\": 512,\n    \"Visits\": 1,\n    \"UniqueVisits\": 1\n  },\n"
      "  \"US\": {\n    \"Traffic\": 1234,\n    \"Visits\": 10,\n    \"UniqueVisits\": 3\n  "
      "}\n}\n");
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->size(), 2u);
  EXPECT_EQ((*report)[0].key, "-");
  EXPECT_EQ((*report)[1].key, "US");
  EXPECT_EQ((*report)[1].traffic, 1234);
  EXPECT_EQ((*report)[1].visits, 10);
  EXPECT_EQ((*report)[1].uniqueVisits, 3);
  ASSERT_TRUE(readReport("{}"));
  EXPECT_TRUE(readReport(" {} ")->empty());
}

TEST(ReadReport, ReadsTheVisitorsSplitWhenEveryKeyHasIt) {
  const Result<ReportData> split = readReport(
      R"({"DE":{"Traffic":5,"Visits":2,"UniqueVisits":2,"ReturningVisits":1,"NewVisits":1},)"
      R"("US":{"NewVisits":3,"ReturningVisits":0,"Traffic":9,"Visits":4,"UniqueVisits":3}})");
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_TRUE(splitsVisitors(*split));
  EXPECT_EQ((*split)[0].returningVisits, 1);
  EXPECT_EQ((*split)[1].newVisits, 3);
  const Result<ReportData> plain =
      readReport(R"({"US":{"Traffic":9,"Visits":4,"UniqueVisits":3}})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(splitsVisitors(*plain));
}

TEST(ReadReport, TakesMembersInAnyOrderAndTheWholeSigned64BitRange) {
  const Result<ReportData> report =
      readReport(R"({"DE":{"UniqueVisits":0,"Visits":-0,"Traffic":-9223372036854775808},)"
                 R"("FR":{"Visits":9223372036854775807,"Traffic":0,"UniqueVisits":7}})");
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ((*report)[0].traffic, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*report)[0].visits, 0);
  EXPECT_EQ((*report)[1].visits, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ((*report)[1].uniqueVisits, 7);
}

TEST(ReadReport, DecodesTheEscapesOfHostileKeys) {
  struct Case {
    std::string written;
    std::string key;
  };
  const std::vector<Case> cases = {
      {R"("\u003cb\u003e\"\u0026\\")", "<b>\"&\\"},
      {R"("\ufffd\ufffdA")",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
      {R"("\t\u0001\u2028\/")", "\t\x01\xE2\x80\xA8/"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"("\ud800x")", "\xEF\xBF\xBDx"},          // a lone surrogate has no UTF-8 form
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const Result<ReportData> report =
        readReport("{" + c.written + ":{\"Traffic\":1,\"Visits\":1,\"UniqueVisits\":1}}");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ((*report)[0].key, c.key);
  }
}

TEST(ReadReport, SaysWhyInputIsNotAReport) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::string figures = R"({"Traffic":1,"Visits":2,"UniqueVisits":3})";
  const std::vector<Case> cases = {
      // Not JSON at all.
      {"", "not JSON: the input is empty"},
      {" \n ", "not JSON: the input is empty"},
      {"error: at least one --log-file option must be specified\n",
       "not JSON: unexpected character 'e' at line 1, column 1"},
      {"{\n  \"US\": {\n    \"Traffic\": 1,\n",
       "not JSON: unexpected end of input at line 4, column 1"},
      {"{\"US\": " + figures + ",}", "not JSON: unexpected character '}' at line 1, column 50"},
      {"{} {}",
       "not JSON: unexpected character '{' after the end of the JSON value at line 1, column 4"},
      {"{\"a\tb\": 1}", "not JSON: control character in a string at line 1, column 4"},
      {"{\"\xFF\": 1}", "not JSON: invalid UTF-8 at line 1, column 3"},
      {R"({"\x": 1})", "not JSON: invalid escape at line 1, column 4"},
      {R"({"\u12G4": 1})", "not JSON: invalid \\u escape at line 1, column 5"},
      {R"({"US": {"Traffic": 01}})", "not JSON: unexpected character '1' at line 1, column 21"},
      {R"({"US": {"Traffic": +1}})", "not JSON: unexpected character '+' at line 1, column 20"},
      {R"({"US": tru})", "not JSON: unexpected character '}' at line 1, column 11"},
      {"{\"US\" 1}", "not JSON: unexpected character '1' at line 1, column 7"},
      {"\x01", "not JSON: unexpected byte 0x01 at line 1, column 1"},
      // JSON, but not what geotally prints.
      {"[]", "not a geotally report: the input is an array, not an object"},
      {"\"US\"", "not a geotally report: the input is a string, not an object"},
      {R"({"US": 5})", "not a geotally report: the value of key \"US\" is a number, not an object"},
      {"{\"US\": " + figures + ", \"US\": " + figures + "}",
       "not a geotally report: key \"US\" appears twice"},
      {R"({"US": {"Traffic": 1, "Visits": 2}})",
       "not a geotally report: key \"US\" has no member \"UniqueVisits\""},
      {R"({"US": {"Traffic": 1, "Visits": 2, "UniqueVisits": 3, "ReturningVisits": 1}})",
       "not a geotally report: key \"US\" has no member \"NewVisits\""},
      {"{\"DE\": " + figures +
           R"(, "US": {"Traffic": 1, "Visits": 2, "UniqueVisits": 3, )"
           R"("ReturningVisits": 1, "NewVisits": 2}})",
       "not a geotally report: key \"DE\" has no member \"ReturningVisits\", which other keys "
       "have"},
      {R"({"US": {"Traffic": 1, "Visits": 2, "UniqueVisits": 3, "ReturningVisits": 1, )"
       R"("NewVisits": 2}, "DE": )" +
           figures + "}",
       "not a geotally report: key \"DE\" has no member \"ReturningVisits\", which other keys "
       "have"},
      {R"({"US": {"Traffic": 1, "Visits": 2, "UniqueVisits": 3, "Bytes": 4}})",
       "not a geotally report: key \"US\" has an unknown member \"Bytes\""},
      {R"({"US": {"Traffic": 1, "Traffic": 1, "Visits": 2, "UniqueVisits": 3}})",
       "not a geotally report: key \"US\" has the member \"Traffic\" twice"},
      {R"({"US": {"Traffic": "1", "Visits": 2, "UniqueVisits": 3}})",
       "not a geotally report: \"Traffic\" of key \"US\" is a string, not an integer"},
      {R"({"US": {"Traffic": 1, "Visits": null, "UniqueVisits": 3}})",
       "not a geotally report: \"Visits\" of key \"US\" is null, not an integer"},
      {R"({"US": {"Traffic": 1.5, "Visits": 2, "UniqueVisits": 3}})",
       "not a geotally report: \"Traffic\" of key \"US\" is not an integer: 1.5"},
      {R"({"US": {"Traffic": 1e3, "Visits": 2, "UniqueVisits": 3}})",
       "not a geotally report: \"Traffic\" of key \"US\" is not an integer: 1e3"},
      {R"({"US": {"Traffic": 9223372036854775808, "Visits": 2, "UniqueVisits": 3}})",
       "not a geotally report: \"Traffic\" of key \"US\" is out of the 64-bit range: "
       "9223372036854775808"},
      {R"({"US": {"Traffic": 1, "Visits": 2, "UniqueVisits": -9223372036854775809}})",
       "not a geotally report: \"UniqueVisits\" of key \"US\" is out of the 64-bit range: "
       "-9223372036854775809"},
      // A key shown in a message cannot move the terminal's cursor.
      {"{\"\\u001b[2J\\\"\": 1}",
       "not a geotally report: the value of key \"\\u001b[2J\\\"\" is a number, not an object"},
      {std::string(65, '[') + std::string(65, ']'),
       "not a geotally report: nested more than 64 levels deep at line 1, column 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<ReportData> report = readReport(c.input);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), c.message);
  }
}

// A reader that calls itself for each bracket would run out of stack long before the end. The
// error must come at the 65th bracket, so the remaining ones are never looked at and the missing
// closing brackets are not what gets reported.
TEST(ReadReport, HostileNestingEndsInAnErrorNotACrash) {
  const Result<ReportData> report = readReport(std::string(1'000'000, '['));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(),
            "not a geotally report: nested more than 64 levels deep at line 1, column 65");
}

}  // namespace
}  // namespace geotally::html
