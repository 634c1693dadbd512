/*
 * Checks how an ISO 3166-1 JSON table becomes a map from two-letter code to name. Tables are
 * parsed from memory, for their contents and for error positions, and then through files, where a
 * missing table counts as empty and parse errors gain the path.
 */
#include "makegeodb/iso_country_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

// The table's shape, with the escapes JSON allows in its strings.
constexpr std::string_view kTable = R"({
  "3166-1": [
    {
      "alpha_2": "AX",
      "alpha_3": "ALA",
      "flag": "\ud83c\udde6\ud83c\uddfd",
      "name": "\u00c5land Islands",
      "numeric": "248"
    },
    {"name": "C\u00f4te d'Ivoire", "alpha_2": "CI"},
    {"alpha_2": "QQ", "name": "Quote \" backslash \\ slash \/ tab \t line \n end"},
    {"alpha_2": "QR", "name": "Raw UTF-8: ü €"},
    {"alpha_2": "NN"},
    {}
  ]
}
)";

TEST(IsoCountryNames, ReadsNamesByCode) {
  const Result<makegeodb::CountryNames> names = makegeodb::readIsoCountryNames(kTable);
  ASSERT_TRUE(names.has_value()) << names.error().message();
  const makegeodb::CountryNames expected = {
      {"AX", "\xc3\x85land Islands"},
      {"CI", "C\xc3\xb4te d'Ivoire"},
      {"QQ", "Quote \" backslash \\ slash / tab \t line \n end"},
      {"QR", "Raw UTF-8: ü €"},
  };
  EXPECT_EQ(*names, expected);
}

TEST(IsoCountryNames, BadTables) {
  // Positions count bytes from 1. In the rows with a bad escape the string opens at byte 22 and
  // the backslash is byte 23; a broken surrogate pair is reported at its first half. An unclosed
  // string is reported at its opening quote, and a missing ']' at the end of the input one byte
  // past it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "byte 1: expected '{'"},
      {R"({"3166-2": []})", "byte 2: unexpected member \"3166-2\""},
      {R"({"3166-1": [{"alpha_2": 7}]})", "byte 25: expected '\"'"},
      {R"({"3166-1": [{"name": "\x"}]})", "byte 23: unknown escape \\x"},
      {R"({"3166-1": [{"name": "\u12"}]})", "byte 23: invalid \\u escape"},
      {R"({"3166-1": [{"name": "\ud83c"}]})", "byte 23: lone high surrogate"},
      {R"({"3166-1": [{"name": "\ud83cx\udde6"}]})", "byte 23: lone high surrogate"},
      {R"({"3166-1": [{"name": "\ud83c\u0041"}]})", "byte 23: invalid low surrogate"},
      {R"({"3166-1": [{"name": "\udde6"}]})", "byte 23: lone low surrogate"},
      {R"({"3166-1": [{"name": "open)", "byte 22: string is not closed"},
      {R"({"3166-1": [{"name": "x"})", "byte 26: expected ']'"},
      {R"({"3166-1": []} [])", "byte 16: text after the table"},
  };
  for (const auto& [json, message] : cases) {
    const Result<makegeodb::CountryNames> names = makegeodb::readIsoCountryNames(json);
    ASSERT_FALSE(names.has_value()) << json;
    EXPECT_EQ(names.error().message(), message) << json;
  }
}

TEST(IsoCountryNames, LoadsFromAFileWhenThereIsOne) {
  const testing::TempDir directory;
  // A path with no file behind it is a success with an empty map, so a caller needs no special
  // case for a missing table.
  const Result<makegeodb::CountryNames> none =
      makegeodb::loadIsoCountryNames(directory.path("missing.json"));
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());

  const Result<makegeodb::CountryNames> some =
      makegeodb::loadIsoCountryNames(directory.write("names.json", kTable));
  ASSERT_TRUE(some.has_value()) << some.error().message();
  EXPECT_EQ(some->at("AX"), "\xc3\x85land Islands");

  // The one-byte file ends where a member name should start, hence byte 2, and the path is put in
  // front of the parser's message.
  const std::string broken = directory.write("broken.json", "{");
  const Result<makegeodb::CountryNames> failed = makegeodb::loadIsoCountryNames(broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), broken + ": byte 2: expected '\"'");
}

}  // namespace
}  // namespace geotally
