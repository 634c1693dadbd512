#pragma once

#include <string_view>

#include "logformat/line_format.h"
#include "logformat/line_splitter.h"
#include "logformat/log_record.h"

namespace geotally {

// Matches the lines of a text one after another, each as Match matches it.
// Where every delimiter of the format is one byte, no delimiter or literal
// holds a "\n" or a "\r", and no field may run to the end of the line, as in
// the combined layout, a line's end is found in the same pass over its bytes
// as its fields, rather than in a pass of its own before them.
class LineScanner {
 public:
  LineScanner(const LineFormat& format, std::string_view text, bool atStreamEnd)
      : format_(format), lines_(text, atStreamEnd) {}

  bool done() const { return lines_.done(); }
  // Matches the next line into record and moves past it: false for a line
  // that does not match, and for the piece of a line that is no line yet.
  bool matchNext(LogRecord& record);

 private:
  struct FieldScan {
    bool matched;
    const char* stop;  // at or before the line's end
  };
  FieldScan scanFields(LogRecord& record);

  const LineFormat& format_;
  LineCursor lines_;
};

}  // namespace geotally
