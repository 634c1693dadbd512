/*
 * Pins down, byte for byte, the JSON text that RenderReport makes from a map of country names to
 * counts. The tests go from layout and number formatting to key order and then to escaping, and
 * each gets its text through one helper that also checks for success. Order and escaping are
 * tested apart because keys are sorted by their raw bytes, not by the text written for them.
 */
#include "main/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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
  // Some literals are split, as in "\xE2\x82" "A", because the compiler would otherwise read the
  // letter A as another hex digit. The NUL is appended to a std::string since a plain literal
  // would end there. In that split case the two bytes of the unfinished sequence give two
  // replacements and the A survives.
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
      {"\xE2\x82" "A", R"(\ufffd\ufffdA)"},
      {"\x80" "A\xBF", R"(\ufffdA\ufffd)"},
      {"\xC3", R"(\ufffd)"},
      {"\xC0\xAF\xC1\xBF", R"(\ufffd\ufffd\ufffd\ufffd)"},              // overlong
      {"\xE0\x9F\xBF", R"(\ufffd\ufffd\ufffd)"},                        // overlong
      {"\xF0\x8F\xBF\xBF", R"(\ufffd\ufffd\ufffd\ufffd)"},              // overlong
      {"\xED\xA0\x80\xED\xBF\xBF", R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},  // surrogates
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},              // above U+10FFFF
      {"\xF5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xF0\x9F\x98" "A", R"(\ufffd\ufffd\ufffdA)"},
      {"\xC3\xC3\xA9", "\\ufffd\xC3\xA9"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(render({{c.key, {1, 2, 3}}}),
              "{\n  \"" + c.written +
                  "\": {\n    \"Traffic\": 1,\n    \"Visits\": 2,\n    \"UniqueVisits\": 3\n  }\n}");
  }
}

}  // namespace
}  // namespace geotally
