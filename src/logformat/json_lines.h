#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logformat/line_splitter.h"
#include "logformat/log_record.h"
#include "support/error.h"

namespace geotally {

// One field of the records of JSON lines: its name, and where in a line's
// object to find it, as paths of keys, the first one present counting.
// Fields are found fastest when listed in the order the lines hold them.
struct JsonField {
  std::string name;
  std::vector<std::vector<std::string>> paths;
  // A line without it does not match; a field that is not required is
  // empty when the line lacks it.
  bool required = true;
  // Whether an array counts as its first element when that is a string, as
  // a server writes the values of a request header.
  bool firstOfArray = false;
};
using JsonLayout = std::vector<JsonField>;
// A layout has at most this many fields.
inline constexpr std::size_t kMaxFields = 8;

// A path written as keys joined by '.', alternatives joined by '|':
// "request.client_ip|request.remote_ip".
Result<std::vector<std::vector<std::string>>> parseJsonPaths(std::string_view text);

// Matches JSON lines, each one object, into records whose fields are the
// layout's: each a string's text (unescaped) or a number as written; an
// object, an array (unless the field takes an array's first string), a
// boolean or null counts as no value. A line that is no
// JSON object, or lacks a required field, does not match; nor does one the
// reader finds broken on the way to its fields.
// The reader reads no more of a line than it must, so a line broken only
// where no field is looked for still matches.
//
// The JSON reader needs readable bytes after each line it reads; lines that
// end too near the end of text are read from a copy, one per thread, and
// their records point into that copy until the thread's next scanner, so a
// thread scans one text at a time. A string with escapes is unescaped in
// place, within its own bytes of text.
class JsonLineScanner {
 public:
  JsonLineScanner(const JsonLayout& layout, std::span<char> text, bool atStreamEnd);

  bool done() const { return inPlace_.done() && copied_.done(); }
  // Matches the next line into record and moves past it: false for a line
  // that does not match, and for the piece of a line that is no line yet.
  bool matchNext(LogRecord& record);

  // The same for one whole line, copied first into room, which record then
  // points into.
  static bool matchLine(const JsonLayout& layout, std::string_view line, std::vector<char>& room,
                        LogRecord& record);

 private:
  explicit JsonLineScanner(const JsonLayout& layout);
  bool match(std::string_view line, LogRecord& record);

  const JsonLayout& layout_;
  LineCursor inPlace_;
  LineCursor copied_;
};

}  // namespace geotally
