#include "logformat/line_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "logformat/line_format.h"
#include "testing/mutated_line.h"
#include "testing/plain_lines.h"

namespace geotally {
namespace {

// What one line gave: nothing when it did not match, else its fields.
using Outcome = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kNoMatch = "(no match)";

Outcome outcomeOf(bool matched, const LogRecord& record) {
  if (!matched) return {{kNoMatch, ""}};
  Outcome outcome;
  for (const LogField& field : record.fields()) outcome.emplace_back(field.name, field.value);
  return outcome;
}

// The reference: the text cut into lines the plain way first, each line
// matched alone.
std::vector<Outcome> lineByLine(const LineFormat& format, std::string_view text, bool atStreamEnd) {
  std::vector<Outcome> outcomes;
  LogRecord record;
  for (std::string_view line : testing::plainLines(text, atStreamEnd)) {
    outcomes.push_back(outcomeOf(format.Match(line, record), record));
  }
  return outcomes;
}

// The scanner, reusing one record as the parse workers do.
std::vector<Outcome> scanned(const LineFormat& format, std::string_view text, bool atStreamEnd) {
  std::vector<Outcome> outcomes;
  LineScanner lines(format, text, atStreamEnd);
  LogRecord record;
  while (!lines.done()) {
    const bool matched = lines.matchNext(record);
    outcomes.push_back(outcomeOf(matched, record));
  }
  return outcomes;
}

// Drops the outcomes that the reference has no line for: the scanner
// reports the piece of a line at the end of a text that is not the stream's
// end as a line that did not match.
std::vector<Outcome> withoutTrailingPiece(std::vector<Outcome> outcomes, std::string_view text,
                                          bool atStreamEnd) {
  if (!atStreamEnd && !text.empty() && text.back() != '\n') {
    EXPECT_EQ(outcomes.back(), Outcome({{kNoMatch, ""}}));
    outcomes.pop_back();
  }
  return outcomes;
}

// Texts of several lines, each a well-formed line with a few bytes replaced,
// inserted or deleted, line ends and "\r" among them, so that many lines sit
// near a boundary and some run into the next line or stop short of it.
std::string mutatedText(const std::string& seedLine, std::mt19937& random) {
  const std::string alphabet = " \"[]-\\\ta=x\xff\n\r";
  std::string text;
  const int lines = 1 + static_cast<int>(random() % 6);
  for (int l = 0; l < lines; ++l) {
    const int edits = static_cast<int>(random() % 4);
    text += testing::mutatedLine(seedLine, alphabet, edits, random);
    // The last line ends without a line end now and then.
    const bool last = l + 1 == lines;
    if (random() % 4 == 0) {
      text += "\r\n";
    } else if (!last || random() % 2 == 0) {
      text += "\n";
    }
  }
  return text;
}

TEST(LineScanner, GivesWhatMatchingEachLineGives) {
  const std::string combinedLine =
      "203.0.113.9 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326 "
      "\"http://www.example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"";
  // The combined layout and another one that the scanner reads in one pass
  // (a prefix, a glued run of variables), and shapes it leaves to Match: a
  // field that may end the line, a delimiter of two bytes.
  const std::vector<std::pair<std::string, std::string>> templatesAndLines = {
      {std::string(accessLogFormat), combinedLine},
      {"id=$id$name-x \"$q\" [$t]", "id=1-x \"2 3\" [4]"},
      {"$a - $b [$t] \"$r\" $c", "1 - 2 [3] \"4\" 5"},
      {"$a\xc3\xa9$b|", "1\xc3\xa9xyz|"},
  };
  std::mt19937 random(20261216);
  for (const auto& [templateText, seedLine] : templatesAndLines) {
    const LineFormat format = *CompileLineFormat(templateText);
    int matched = 0;
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::string text = mutatedText(seedLine, random);
      for (const bool atStreamEnd : {true, false}) {
        const std::vector<Outcome> expected = lineByLine(format, text, atStreamEnd);
        const std::vector<Outcome> got =
            withoutTrailingPiece(scanned(format, text, atStreamEnd), text, atStreamEnd);
        ASSERT_EQ(got, expected) << templateText << " on " << text << " at stream end "
                                 << atStreamEnd;
        for (const Outcome& outcome : expected) ++(outcome[0].first == kNoMatch ? refused : matched);
      }
    }
    // Both outcomes must be well represented for the comparison to mean much.
    EXPECT_GT(matched, 1000) << templateText;
    EXPECT_GT(refused, 1000) << templateText;
  }
}

TEST(LineScanner, EmptyTextsAndEmptyLines) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  for (const std::string text : {"", "\n", "\r\n", "\n\n\r\n", "\r"}) {
    EXPECT_EQ(scanned(format, text, true), lineByLine(format, text, true)) << text;
  }
}

}  // namespace
}  // namespace geotally
