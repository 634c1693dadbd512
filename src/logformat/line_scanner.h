#pragma once

#include <string_view>

#include "logformat/delimiter_masks.h"
#include "logformat/line_format.h"
#include "logformat/line_splitter.h"
#include "logformat/log_record.h"

namespace geotally {

// Matches the lines of a text one after another, each as Match matches it.
// Where every delimiter of the format is one byte and no delimiter or
// literal holds a "\n" or a "\r", as in the combined layout and most
// others, fields and line ends are found in one pass over the text with the
// bit masks of DelimiterMasks, rather than line by line and field by field;
// other formats are matched line by line.
class LineScanner {
 public:
  LineScanner(const LineFormat& format, std::string_view text, bool atStreamEnd,
              MaskMethod method = fastestMaskMethod())
      : format_(format), lines_(text, atStreamEnd), masks_(text, format.blockDelimiters_, method) {}

  bool done() const { return lines_.done(); }
  // Matches the next line into record and moves past it: false for a line
  // that does not match, and for the piece of a line that is no line yet.
  bool matchNext(LogRecord& record);

 private:
  struct FieldScan {
    bool matched;
    const char* stop;  // at or before the line's end
  };
  FieldScan scanFields(LogRecord& record, DelimiterMasks::Window& window);

  const LineFormat& format_;
  LineCursor lines_;
  DelimiterMasks masks_;
};

}  // namespace geotally
