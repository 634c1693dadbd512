// Line templates and texts, both arbitrary bytes: the scanner that finds
// fields through delimiter bit masks, with each mask method this CPU runs,
// must give for every line what matching that line alone gives, whether it
// matches and every field's text, at the stream's end and before it.
//
// Input: one byte n, then n bytes of template, then the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "logformat/delimiter_masks.h"
#include "logformat/line_format.h"
#include "logformat/line_scanner.h"
#include "testing/plain_lines.h"

namespace {

using geotally::LogRecord;

[[noreturn]] void fail(const char* what, std::string_view templateText, std::string_view line) {
  std::fprintf(stderr, "%s with template '%.*s' on line of %zu bytes: %.*s\n", what,
               static_cast<int>(templateText.size()), templateText.data(), line.size(),
               static_cast<int>(line.size()), line.data());
  std::abort();
}

bool sameFields(const LogRecord& a, const LogRecord& b) {
  if (a.fields().size() != b.fields().size()) return false;
  for (std::size_t i = 0; i < a.fields().size(); ++i) {
    if (a.fields()[i].name != b.fields()[i].name || a.fields()[i].value != b.fields()[i].value) {
      return false;
    }
  }
  return true;
}

void compare(const geotally::LineFormat& format, std::string_view text, bool atStreamEnd,
             geotally::MaskMethod method) {
  const std::vector<std::string_view> lines = geotally::testing::plainLines(text, atStreamEnd);
  geotally::LineScanner scanner(format, text, atStreamEnd, method);
  LogRecord scanned;
  LogRecord alone;
  std::size_t next = 0;
  while (!scanner.done()) {
    const bool scannedMatch = scanner.matchNext(scanned);
    if (next == lines.size()) {
      // Only the piece of a line that is no line yet may be left over.
      if (scannedMatch || atStreamEnd) fail("a line too many", format.templateText(), text);
      continue;
    }
    const std::string_view line = lines[next++];
    const bool matchedAlone = format.Match(line, alone);
    if (scannedMatch != matchedAlone)
      fail("scanner and Match differ on matching", format.templateText(), line);
    if (matchedAlone && !sameFields(scanned, alone)) {
      fail("scanner and Match differ on fields", format.templateText(), line);
    }
  }
  if (next != lines.size()) fail("scanner missed lines", format.templateText(), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t templateSize = std::min<std::size_t>(data[0], size - 1);
  const std::string_view templateText(reinterpret_cast<const char*>(data) + 1, templateSize);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + templateSize,
                              size - 1 - templateSize);
  const geotally::Result<geotally::LineFormat> format = geotally::CompileLineFormat(templateText);
  if (!format) return 0;
  for (geotally::MaskMethod method :
       {geotally::MaskMethod::avx2, geotally::MaskMethod::sse2, geotally::MaskMethod::portable}) {
    if (!geotally::runsOn(method)) continue;
    for (const bool atStreamEnd : {true, false}) compare(*format, text, atStreamEnd, method);
  }
  return 0;
}
