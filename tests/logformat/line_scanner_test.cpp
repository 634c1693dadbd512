#include "logformat/line_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The mask methods this CPU runs: each must give what the others give.
std::vector<MaskMethod> methodsHere() {
  std::vector<MaskMethod> methods;
  for (MaskMethod method : {MaskMethod::avx2, MaskMethod::sse2, MaskMethod::portable}) {
    if (runsOn(method)) methods.push_back(method);
  }
  return methods;
}

// The scanner, reusing one record as the parse workers do.
std::vector<Outcome> scanned(const LineFormat& format, std::string_view text, bool atStreamEnd,
                             MaskMethod method) {
  std::vector<Outcome> outcomes;
  LineScanner lines(format, text, atStreamEnd, method);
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
  // The combined layout and others that the scanner reads in one pass (a
  // prefix, a glued run of variables, a field that may end the line), and
  // shapes it leaves to Match: a delimiter of two bytes, more distinct
  // delimiters than it has masks for.
  const std::vector<std::pair<std::string, std::string>> templatesAndLines = {
      {std::string(accessLogFormat), combinedLine},
      {"id=$id$name-x \"$q\" [$t]", "id=1-x \"2 3\" [4]"},
      {"$a - $b [$t] \"$r\" $c", "1 - 2 [3] \"4\" 5"},
      {"$a\xc3\xa9$b|", "1\xc3\xa9xyz|"},
      {"$a,$b;$c:$d|$e/$f=$g%$h]", "1,2;3:4|5/6=7%8]"},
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
        for (MaskMethod method : methodsHere()) {
          const std::vector<Outcome> got =
              withoutTrailingPiece(scanned(format, text, atStreamEnd, method), text, atStreamEnd);
          ASSERT_EQ(got, expected) << templateText << " on " << text << " at stream end "
                                   << atStreamEnd << " with method " << static_cast<int>(method);
        }
        for (const Outcome& outcome : expected)
          ++(outcome[0].first == kNoMatch ? refused : matched);
      }
    }
    // Both outcomes must be well represented for the comparison to mean much.
    EXPECT_GT(matched, 1000) << templateText;
    EXPECT_GT(refused, 1000) << templateText;
  }
}

// Lines of every length from a few bytes to a few windows, one after
// another, put each delimiter, line end and "\r" at every place in a window
// and across the 64-byte windows and the chunks of them; the block ends
// inside a line or right after one.
TEST(LineScanner, LinesAcrossWindowsAndChunks) {
  const std::vector<std::string> templates = {std::string(accessLogFormat),
                                              "$a - - [$t] \"$r\" $s $b \"$ref\" $rest"};
  for (const std::string& templateText : templates) {
    const LineFormat format = *CompileLineFormat(templateText);
    std::string text;
    for (std::size_t agent = 0; agent < 200; ++agent) {
      // Some lines carry a quote in the user agent or an empty field, some
      // end in "\r\n".
      const std::string padding(agent, agent % 7 == 0 ? '"' : 'x');
      text += "192.0.2." + std::to_string(agent % 256) + " - - [10/Oct/2000:13:55:36 -0700] \"" +
              (agent % 5 == 0 ? "" : "GET / HTTP/1.1") + "\" 200 " + std::to_string(agent) +
              " \"-\" \"" + padding + "\"" + (agent % 3 == 0 ? "\r\n" : "\n");
    }
    const std::vector<Outcome> whole = lineByLine(format, text, true);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), Outcome({{kNoMatch, ""}})), 0) << templateText;
    for (std::size_t size :
         {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{1023}, std::size_t{1024},
          std::size_t{1025}, text.size() / 2, text.size() - 1, text.size()}) {
      const std::string_view block(text.data(), size);
      for (const bool atStreamEnd : {true, false}) {
        const std::vector<Outcome> expected = lineByLine(format, block, atStreamEnd);
        for (MaskMethod method : methodsHere()) {
          EXPECT_EQ(
              withoutTrailingPiece(scanned(format, block, atStreamEnd, method), block, atStreamEnd),
              expected)
              << templateText << " over " << size << " bytes, method " << static_cast<int>(method);
        }
      }
    }
  }
}

// A field that may end the line ends at its "\n" and leaves out a "\r"
// right before it, and at the stream's end keeps a "\r" that no "\n"
// follows.
TEST(LineScanner, LastFieldEndsWithTheLine) {
  const LineFormat format = *CompileLineFormat("$a [$b] $rest");
  const std::string text = "1 [2] tail\r\n1 [2] \r\n1 [2] two words\n1 [2] end\r";
  const std::vector<Outcome> expected = {
      {{"a", "1"}, {"b", "2"}, {"rest", "tail"}},
      {{"a", "1"}, {"b", "2"}, {"rest", ""}},
      {{"a", "1"}, {"b", "2"}, {"rest", "two"}},
      {{"a", "1"}, {"b", "2"}, {"rest", "end\r"}},
  };
  ASSERT_EQ(lineByLine(format, text, true), expected);
  for (MaskMethod method : methodsHere()) {
    EXPECT_EQ(scanned(format, text, true, method), expected) << static_cast<int>(method);
  }
}

TEST(LineScanner, EmptyTextsAndEmptyLines) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  for (const std::string text : {"", "\n", "\r\n", "\n\n\r\n", "\r"}) {
    for (MaskMethod method : methodsHere()) {
      EXPECT_EQ(scanned(format, text, true, method), lineByLine(format, text, true)) << text;
    }
  }
}

}  // namespace
}  // namespace geotally
