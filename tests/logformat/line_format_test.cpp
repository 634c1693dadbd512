#include "logformat/line_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/mutated_line.h"
#include "testing/pattern_regex.h"

// Counts the allocations of the calling thread, so that a test can show that
// a stretch of code allocates nothing.
namespace {
// One counter per thread keeps allocations of other threads out of a measurement. The constant
// start value needs no code at start-up, so operator new can use it even before main.
thread_local std::size_t allocationCount = 0;
}  // namespace

// The compiler cannot see that new and delete are replaced as a pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocationCount;
  // malloc may return null for size 0, which would look like exhausted memory, so at least one
  // byte is requested.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Has to be free, because the memory above comes from malloc; the sized form below must release it
// the same way.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace geotally {
namespace {

using testing::asPosixRegex;
using testing::Fields;
using testing::parseByRegex;

// A plain assignment into the map would hide a name that occurs twice in the record, so the result
// of emplace is checked.
Fields fieldsOf(const LogRecord& record) {
  Fields fields;
  for (const LogField& field : record.fields()) {
    EXPECT_TRUE(fields.emplace(field.name, field.value).second) << "twice: " << field.name;
  }
  return fields;
}

// The fields of line, or nothing when it does not match.
std::optional<Fields> parse(const LineFormat& format, std::string_view line) {
  Result<LogRecord> record = format.ParseLine(line);
  // The reason for the failure is dropped here; tests that care about the message call ParseLine
  // themselves.
  if (!record) return std::nullopt;
  return fieldsOf(*record);
}

// Compiled at the first call and then shared by the tests. The dereference relies on the template
// being valid.
const LineFormat& combined() {
  static const LineFormat format = *CompileLineFormat(accessLogFormat);
  return format;
}

// Describes one log line by its parts. line() and fields() are built from the same members, so a
// test changes a member once and gets both the text and the expected result.
struct Combined {
  std::string remoteAddr = "203.0.113.9";
  std::string remoteUser = "-";
  std::string timeLocal = "10/Oct/2000:13:55:36 -0700";
  std::string request = "GET /apache_pb.gif HTTP/1.0";
  std::string status = "200";
  std::string bodyBytesSent = "2326";
  std::string httpReferer = "http://www.example.com/start.html";
  std::string httpUserAgent = "Mozilla/4.08 [en] (Win98; I ;Nav)";

  std::string line() const {
    return remoteAddr + " - " + remoteUser + " [" + timeLocal + "] \"" + request + "\" " + status +
           " " + bodyBytesSent + " \"" + httpReferer + "\" \"" + httpUserAgent + "\"";
  }
  Fields fields() const {
    return {{"remote_addr", remoteAddr},
            {"remote_user", remoteUser},
            {"time_local", timeLocal},
            {"request", request},
            {"status", status},
            {"body_bytes_sent", bodyBytesSent},
            {"http_referer", httpReferer},
            {"http_user_agent", httpUserAgent}};
  }
};

// The pattern shows the central rule: each variable runs up to the character that follows it in
// the template, so $time_local before "]" becomes [^]]*. The raw strings need the delimiter re
// because the pattern itself contains )" and would end a plain one.
TEST(CombinedFormat, CompilesToItsPattern) {
  const LineFormat& format = combined();
  EXPECT_EQ(format.templateText(), accessLogFormat);
  EXPECT_EQ(format.templateText().size(), 112u);
  EXPECT_EQ(format.pattern(),
            R"re(^(?P<remote_addr>[^ ]*) - (?P<remote_user>[^ ]*) \[(?P<time_local>[^]]*)\] )re"
            R"re("(?P<request>[^"]*)" (?P<status>[^ ]*) (?P<body_bytes_sent>[^ ]*) )re"
            R"re("(?P<http_referer>[^"]*)" "(?P<http_user_agent>[^"]*)")re");
  EXPECT_EQ(format.pattern().size(), 195u);
  EXPECT_EQ(
      format.fieldNames(),
      (std::vector<std::string>{"remote_addr", "remote_user", "time_local", "request", "status",
                                "body_bytes_sent", "http_referer", "http_user_agent"}));
}

TEST(CombinedFormat, SplitsAWellFormedLine) {
  const Combined line;
  EXPECT_EQ(parse(combined(), line.line()), line.fields());

  // Fields may be empty, but the fixed text between them must still be there. Empty status and
  // size therefore leave three blanks in a row between the quotes.
  Combined empty;
  empty.remoteAddr = empty.remoteUser = empty.timeLocal = empty.request = empty.status =
      empty.bodyBytesSent = empty.httpReferer = empty.httpUserAgent = "";
  EXPECT_EQ(empty.line(), R"( -  [] ""   "" "")");
  EXPECT_EQ(parse(combined(), empty.line()), empty.fields());
}

// A field ends at the first delimiter and is never extended to make the rest fit. In "r"x" the
// referer stops at r, the template then wants quote, blank, quote, finds an x after the quote, and
// the line is refused.
TEST(CombinedFormat, CharactersThatMoveABoundary) {
  const std::string time = "[10/Oct/2000:13:55:36 -0700]";
  const std::string rest = " \"GET /\" 200 5 \"-\" \"ua\"";
  // In fields, nullopt means that the line must not match, whereas an empty Fields{} means that it
  // matches with the values of base unchanged.
  struct Case {
    std::string name;
    std::string line;
    std::optional<Fields> fields;  // the fields that differ from Combined's
  };
  // Where a delimiter inside a field happens to fit the template, the line matches with shifted
  // values: the request "a" followed by 1 2 "b" "c" takes its status from the 1, and the genuine
  // end of the line is ignored as trailing text. Only the exact delimiter counts, so tabs and
  // invalid UTF-8 are ordinary field content.
  const std::vector<Case> cases = {
      {"text after the agent ignored", "1.2.3.4 - - " + time + rest + " \"x\" 0.005\r", Fields{}},
      {"quote inside the agent ends it",
       "1.2.3.4 - - " + time + " \"GET /\" 200 5 \"-\" \"a\"b\" c",
       Fields{{"http_user_agent", "a"}}},
      {"backslash does not escape the quote",
       "1.2.3.4 - - " + time + " \"GET /\" 200 5 \"-\" \"a\\\"b\"",
       Fields{{"http_user_agent", "a\\"}}},
      {"quote, blank, quote inside the referer",
       "1.2.3.4 - - " + time + " \"GET /\" 200 5 \"r1\" \"r2\" \"ua\"",
       Fields{{"http_referer", "r1"}, {"http_user_agent", "r2"}}},
      {"lone quote inside the referer", "1.2.3.4 - - " + time + " \"GET /\" 200 5 \"r\"x\" \"ua\"",
       std::nullopt},
      {"empty request", "1.2.3.4 - - " + time + " \"\" 200 5 \"-\" \"ua\"",
       Fields{{"request", ""}}},
      {"quote in the request that fits the rest",
       "1.2.3.4 - - " + time + " \"a\" 1 2 \"b\" \"c\" 200 5 \"-\" \"ua\"",
       Fields{{"request", "a"},
              {"status", "1"},
              {"body_bytes_sent", "2"},
              {"http_referer", "b"},
              {"http_user_agent", "c"}}},
      {"quote in the request that does not fit",
       "1.2.3.4 - - " + time + " \"GET /\"x\" 200 5 \"-\" \"ua\"", std::nullopt},
      {"right bracket inside the time", "1.2.3.4 - - [10/Oct]/2000] \"GET /\" 200 5 \"-\" \"ua\"",
       std::nullopt},
      {"left bracket inside the time", "1.2.3.4 - - [a[b] \"GET /\" 200 5 \"-\" \"ua\"",
       Fields{{"time_local", "a[b"}}},
      {"no client address", " - - " + time + rest, Fields{{"remote_addr", ""}}},
      {"blank inside the client address", "1.2.3.4 x - - " + time + rest, std::nullopt},
      {"blank inside the user name", "1.2.3.4 - john doe " + time + rest, std::nullopt},
      {"blank in the user name, then a bracket that fits", "1.2.3.4 - john [doe " + time + rest,
       Fields{{"remote_user", "john"}, {"time_local", "doe [10/Oct/2000:13:55:36 -0700"}}},
      {"two blanks before the size", "1.2.3.4 - - " + time + " \"GET /\" 200  5 \"-\" \"ua\"",
       std::nullopt},
      {"tabs are ordinary", "1.2.3.4\tx - a\tb " + time + " \"GET /\" 200\t1 5\t \"-\" \"u\ta\"",
       Fields{{"remote_addr", "1.2.3.4\tx"},
              {"remote_user", "a\tb"},
              {"status", "200\t1"},
              {"body_bytes_sent", "5\t"},
              {"http_user_agent", "u\ta"}}},
      {"tab in place of a blank", "1.2.3.4\t- - " + time + rest, std::nullopt},
      {"invalid UTF-8 is ordinary",
       "\xff\xfe - \xc3 " + time + " \"\x80\" 200 5 \"-\" \"\xe2\x82\"",
       Fields{{"remote_addr", "\xff\xfe"},
              {"remote_user", "\xc3"},
              {"request", "\x80"},
              {"http_user_agent", "\xe2\x82"}}},
      {"empty line", "", std::nullopt},
  };
  // What the unchanged parts of the lines above hold. A case lists only its differences from this.
  const Fields base = {{"remote_addr", "1.2.3.4"},
                       {"remote_user", "-"},
                       {"time_local", "10/Oct/2000:13:55:36 -0700"},
                       {"request", "GET /"},
                       {"status", "200"},
                       {"body_bytes_sent", "5"},
                       {"http_referer", "-"},
                       {"http_user_agent", "ua"}};
  for (const Case& c : cases) {
    std::optional<Fields> expected;
    if (c.fields) {
      expected = base;
      // Overwrites the listed fields and leaves the others as in base.
      for (const auto& [name, value] : *c.fields) (*expected)[name] = value;
    }
    EXPECT_EQ(parse(combined(), c.line), expected) << c.name;
  }
}

// The last character of the line is the closing quote of the user agent, which the template
// requires. So each shorter prefix has to fail, from the empty one to the one that lacks just that
// quote.
TEST(CombinedFormat, EveryCutOffLineFailsWithTheMismatchMessage) {
  const std::string line = Combined().line();
  for (std::size_t length = 0; length < line.size(); ++length) {
    const std::string cut = line.substr(0, length);
    Result<LogRecord> record = combined().ParseLine(cut);
    ASSERT_FALSE(record.has_value()) << cut;
    EXPECT_EQ(
        record.error().message(),
        "access log line '" + cut + "' does not match given format '" + combined().pattern() + "'");
  }
  // The full line does match, so the failures above come from the cut alone.
  EXPECT_TRUE(combined().ParseLine(line).has_value());
}

TEST(CombinedFormat, LongUserAgent) {
  Combined line;
  // Long enough to expose a matcher that recurses for each character or keeps fields in a fixed
  // buffer.
  line.httpUserAgent = std::string(10000, 'x');
  EXPECT_EQ(parse(combined(), line.line()), line.fields());
}

// Shows that a record can be reused for line after line at no cost in allocations, and that
// nothing of an earlier line stays in it.
TEST(CombinedFormat, MatchReusesARecordWithoutAllocating) {
  Combined ipv6;
  ipv6.remoteAddr = "2001:db8::1";
  Combined bare;
  bare.httpReferer = bare.httpUserAgent = "";
  // The lines differ in the lengths of their fields, the last having two empty ones, so values
  // left over from the line before would show.
  const std::vector<std::string> lines = {Combined().line(), ipv6.line(), bare.line()};
  const std::vector<Fields> expected = {Combined().fields(), ipv6.fields(), bare.fields()};

  LogRecord record;
  // The first match may allocate while the record takes its shape, so it happens before anything
  // is counted.
  ASSERT_TRUE(combined().Match(lines[0], record));
  // The second round also covers the step from the last line back to the first.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Between the two readings lie a match, a mismatch and the checks themselves, and none of
      // them may allocate. A check that builds a string must stay outside this stretch.
      const std::size_t allocationsBefore = allocationCount;
      ASSERT_TRUE(combined().Match(lines[i], record));
      EXPECT_FALSE(combined().Match("no match", record));
      EXPECT_EQ(allocationCount, allocationsBefore);
      // The mismatch above has used the same record, so the line is matched again before its
      // fields are compared. fieldsOf allocates and therefore comes after the count.
      ASSERT_TRUE(combined().Match(lines[i], record));
      EXPECT_EQ(fieldsOf(record), expected[i]);
    }
  }
}

// One constant format serves four threads, while each thread has its own record. State hidden in
// the format would mix up their results.
TEST(CombinedFormat, ThreadsShareOneFormat) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them thanks to the join below.
    threads.emplace_back([&, t] {
      Combined line;
      // Each thread writes its own number into the line, so a value from another thread is
      // noticed.
      line.bodyBytesSent = std::to_string(t);
      LogRecord record;
      for (int i = 0; i < 2000; ++i) {
        // The field is only read after a successful match, since || skips the right side when
        // Match fails.
        if (!format.Match(line.line(), record) || *record.GetIntField("body_bytes_sent") != t) {
          ++wrong;
        }
      }
    });
  }
  // Joining comes before reading the counter, and before the objects the threads refer to are
  // destroyed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Each case follows a template to its pattern and then to the fields of one line.
TEST(LineTemplates, OtherShapes) {
  struct Case {
    std::string templateText;
    std::string pattern;
    std::string line;
    std::optional<Fields> fields;
  };
  // Blanks around a template are dropped, and a variable at its end runs up to a blank. Adjacent
  // variables share the delimiter after the last of them, so in $a$b$c" the first takes "x y" and
  // the others stay empty. A $ without a name is plain text, and so is $a directly before a
  // backslash or before such a $. A multi-byte delimiter counts as a whole: the first two bytes of
  // the arrow followed by x do not end $a. The empty template matches any line and has no fields.
  const std::vector<Case> cases = {
      {"$line", "^(?P<line>[^ ]*)", "a b", Fields{{"line", "a"}}},
      {"$line", "^(?P<line>[^ ]*)", "", Fields{{"line", ""}}},
      {"  $a - $b  ", "^(?P<a>[^ ]*) - (?P<b>[^ ]*)", "x - y z", Fields{{"a", "x"}, {"b", "y"}}},
      {"$a - $b", "^(?P<a>[^ ]*) - (?P<b>[^ ]*)", "x -", std::nullopt},
      {"[$t]", R"(^\[(?P<t>[^]]*)\])", "[a b]]", Fields{{"t", "a b"}}},
      {"$a-$b", "^(?P<a>[^-]*)-(?P<b>[^ ]*)", "1-2-3", Fields{{"a", "1"}, {"b", "2-3"}}},
      {"id=$id$name-x", "^id=(?P<id>[^-]*)(?P<name>[^-]*)-x", "id=12ab-x!",
       Fields{{"id", "12ab"}, {"name", ""}}},
      {"$a$b$c\"", R"re(^(?P<a>[^"]*)(?P<b>[^"]*)(?P<c>[^"]*)")re", "x y\"",
       Fields{{"a", "x y"}, {"b", ""}, {"c", ""}}},
      {"cost: $ 5.00 (a|b) {*+?^} $v", R"(^cost: \$ 5\.00 \(a\|b\) \{\*\+\?\^\} (?P<v>[^ ]*))",
       "cost: $ 5.00 (a|b) {*+?^} 7 more", Fields{{"v", "7"}}},
      {"cost: $ 5.00 $v", R"(^cost: \$ 5\.00 (?P<v>[^ ]*))", "cost: $ 5x00 7", std::nullopt},
      {"$a\\$b", R"(^\$a\\(?P<b>[^ ]*))", "$a\\xyz", Fields{{"b", "xyz"}}},
      {"$a$-$b", R"(^\$a\$-(?P<b>[^ ]*))", "$a$-q", Fields{{"b", "q"}}},
      {"$a\xe2\x86\x92$b", "^(?P<a>[^\xe2\x86\x92]*)\xe2\x86\x92(?P<b>[^ ]*)",
       "\xe2\x86x\xe2\x86\x92y\xe2\x86\x92z", Fields{{"a", "\xe2\x86x"}, {"b", "y\xe2\x86\x92z"}}},
      {"GET", "^GET", "GET /", Fields{}},
      {"", "^", "anything", Fields{}},
  };
  for (const Case& c : cases) {
    Result<LineFormat> format = CompileLineFormat(c.templateText);
    ASSERT_TRUE(format.has_value()) << c.templateText << ": " << format.error().message();
    // The template is returned as it was given, with the outer blanks that the pattern leaves out.
    EXPECT_EQ(format->templateText(), c.templateText);
    EXPECT_EQ(format->pattern(), c.pattern) << c.templateText;
    EXPECT_EQ(parse(*format, c.line), c.fields) << c.templateText << " on " << c.line;
  }
}

TEST(LineTemplates, RefusesShapesWithoutAClearMeaning) {
  struct Case {
    std::string templateText;
    std::string message;
  };
  // The test above accepts adjacent variables before "-" and a quote; at the end, and before "]",
  // a backslash or a "$", they are refused. The last case fails because a lone 0xFF is no complete
  // character that could serve as the delimiter.
  const std::vector<Case> cases = {
      {"$a $a", "cannot compile line format '$a $a': field name 'a' occurs twice"},
      {"x $a$b ", "cannot compile line format 'x $a$b ': variables $a$b run together at the end"},
      {"[$a$b]", "cannot compile line format '[$a$b]': variables $a$b run together before ']'"},
      {"$a$b\\", "cannot compile line format '$a$b\\': variables $a$b run together before '\\'"},
      {"$a$b$ ", "cannot compile line format '$a$b$ ': variables $a$b run together before '$'"},
      {"$a\xff", "cannot compile line format '$a\xff': the character after $a is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    Result<LineFormat> format = CompileLineFormat(c.templateText);
    ASSERT_FALSE(format.has_value()) << c.templateText;
    EXPECT_EQ(format.error().message(), c.message);
  }
}

// Uses the published pattern as a second opinion: the scanner and a regular expression made from
// the pattern must agree on the outcome and on the fields of each random line.
TEST(LineTemplates, ScannerAgreesWithThePattern) {
  const std::vector<std::pair<std::string, std::string>> templatesAndLines = {
      {std::string(accessLogFormat), Combined().line()},
      {"$a - $b [$t] \"$r\" $c", "1 - 2 [3] \"4\" 5"},
      {"id=$id$name-x \"$q\" $rest", "id=1-x \"2\" 3"},
  };
  // Mostly the delimiters of the templates, so that edits hit the boundaries, plus ordinary
  // characters, a tab and a byte that is invalid in UTF-8.
  const std::string alphabet = " \"[]-\\\ta=x\xff";
  // The fixed seed gives the same sequence of random numbers on each run, so a failure can be
  // repeated.
  std::mt19937 random(20240501);
  int matched = 0;
  int refused = 0;
  for (const auto& [templateText, seedLine] : templatesAndLines) {
    const LineFormat format = *CompileLineFormat(templateText);
    // The pattern names its groups as (?P<name>...), a syntax std::regex does not know, so it has
    // to be converted first. Once per template is enough for its 3000 lines.
    const std::regex regex = asPosixRegex(format.pattern());
    for (int i = 0; i < 3000; ++i) {
      // Each line is the well-formed one with a few characters replaced,
      // inserted or deleted, so most lines sit near a boundary.
      const int edits = 1 + static_cast<int>(random() % 3);
      const std::string line = testing::mutatedLine(seedLine, alphabet, edits, random);
      const std::optional<Fields> fields = parse(format, line);
      // Stops at the first disagreement and prints the template and the line needed to reproduce
      // it.
      ASSERT_EQ(fields, parseByRegex(format, regex, line)) << templateText << " on " << line;
      // The condition picks which of the two counters is incremented.
      ++(fields ? matched : refused);
    }
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(matched, 1000);
  // Three templates with 3000 lines each give 9000 results, and the two counters add up to that.
  // An alphabet or edit count that pushes nearly all lines to one side fails here instead of
  // weakening the test unnoticed.
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace geotally
