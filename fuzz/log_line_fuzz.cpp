// Log lines: arbitrary bytes split into lines and matched by LineFormat, and
// the same lines by the regular expression that its pattern text spells.
// Both must agree on every line: whether it matches and every field's text.
// The scanner that the parse workers run over whole blocks must give what
// matching each line on its own gives.
// Every field of a matching line is also read as an integer both ways, by
// the tallying threads' readInteger and by GetIntField's parseInteger.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "logformat/integer.h"
#include "logformat/line_format.h"
#include "logformat/line_scanner.h"
#include "testing/pattern_regex.h"
#include "testing/plain_lines.h"

namespace {

using geotally::LineFormat;
using geotally::LogRecord;
using geotally::testing::Fields;

struct Reference {
  LineFormat format;
  std::regex regex;
};

// The combined layout, and two templates with other delimiters and a glued
// run of variables. The first input byte picks one.
const std::vector<Reference>& references() {
  static const std::vector<Reference> all = [] {
    std::vector<Reference> made;
    for (std::string_view text :
         {geotally::accessLogFormat, std::string_view(R"($a - $b [$t] "$r" $c)"),
          std::string_view(R"(id=$id$name-x "$q" $rest)")}) {
      LineFormat format = *geotally::CompileLineFormat(text);
      std::regex regex = geotally::testing::asPosixRegex(format.pattern());
      made.push_back(Reference{std::move(format), std::move(regex)});
    }
    return made;
  }();
  return all;
}

// The engine behind the reference recurses once per character.
constexpr std::size_t kLongestComparedLine = 2000;

void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s on line of %zu bytes: %.*s\n", what, line.size(),
               static_cast<int>(line.size()), line.data());
  std::abort();
}

Fields fieldsOf(const LogRecord& record) {
  Fields fields;
  for (const geotally::LogField& field : record.fields()) {
    fields[std::string(field.name)] = std::string(field.value);
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Reference& reference = references()[data[0] % references().size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::vector<std::string_view> lines = geotally::testing::plainLines(text, true);
  // One record for every line, as the parsing threads reuse theirs.
  LogRecord reused;
  for (const bool atStreamEnd : {true, false}) {
    const std::vector<std::string_view> expectedLines =
        geotally::testing::plainLines(text, atStreamEnd);
    geotally::LineScanner scanner(reference.format, text, atStreamEnd);
    std::size_t next = 0;
    while (!scanner.done()) {
      const bool scannedMatch = scanner.matchNext(reused);
      if (next == expectedLines.size()) {
        // Only the piece of a line that is no line yet may be left over.
        if (scannedMatch || atStreamEnd || text.ends_with('\n')) {
          fail("scanner found a line too many", text);
        }
        continue;
      }
      const std::string_view line = expectedLines[next++];
      LogRecord alone;
      const bool matchedAlone = reference.format.Match(line, alone);
      if (scannedMatch != matchedAlone) fail("scanner and Match differ on matching", line);
      if (matchedAlone && fieldsOf(reused) != fieldsOf(alone)) {
        fail("scanner and Match differ on fields", line);
      }
    }
    if (next != expectedLines.size()) fail("scanner missed lines", text);
  }

  for (std::string_view line : lines) {
    const bool matched = reference.format.Match(line, reused);
    geotally::Result<LogRecord> parsed = reference.format.ParseLine(line);
    if (matched != parsed.has_value()) fail("Match and ParseLine differ", line);
    if (matched && fieldsOf(reused) != fieldsOf(*parsed))
      fail("Match and ParseLine fields differ", line);
    if (!matched &&
        parsed.error().message().find(reference.format.pattern()) == std::string::npos) {
      fail("mismatch message lacks the pattern", line);
    }
    if (matched) {
      for (const geotally::LogField& field : reused.fields()) {
        const auto quick = geotally::readInteger(field.value);
        const geotally::Result<std::int64_t> full = geotally::parseInteger(field.value);
        if (quick.has_value() != full.has_value() || (quick && *quick != *full)) {
          fail("readInteger and parseInteger differ", field.value);
        }
      }
    }
    if (line.size() > kLongestComparedLine) continue;

    const std::optional<Fields> expected =
        geotally::testing::parseByRegex(reference.format, reference.regex, std::string(line));
    if (matched != expected.has_value())
      fail("scanner and regular expression differ on matching", line);
    if (matched && fieldsOf(reused) != *expected)
      fail("scanner and regular expression differ on fields", line);
  }
  return 0;
}
