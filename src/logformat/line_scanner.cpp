#include "logformat/line_scanner.h"

#include <optional>
#include <span>

#include "support/byte_search.h"

namespace geotally {

bool LineScanner::matchNext(LogRecord& record) {
  if (!format_.scansLines_) {
    const std::optional<std::string_view> line = lines_.next();
    return line && format_.Match(*line, record);
  }
  const FieldScan scan = scanFields(record);
  return lines_.passLineFrom(scan.stop) && scan.matched;
}

// What Match does on the next line, with the text's end in place of the
// line's: a field that meets a "\n" before its delimiter has left the line
// without finding it. A literal that matches holds no "\n" and so lies
// within the line; nor does it hold the "\r" that a line may end with, so
// that "\r" makes no difference.
LineScanner::FieldScan LineScanner::scanFields(LogRecord& record) {
  const std::span<LogField> fields = record.assignViews(format_.names_.size());
  const char* const textEnd = lines_.textEnd();
  const char* position = format_.afterPrefix(lines_.position(), textEnd);
  if (position == nullptr) return {false, lines_.position()};
  for (std::size_t i = 0; i < format_.ends_.size(); ++i) {
    const LineFormat::FieldEnd& fieldEnd = format_.ends_[i];
    const char* const end = findByteOrNewline(position, textEnd, fieldEnd.delimiter[0]);
    if (end == textEnd || *end == '\n') return {false, end};
    fields[i] = LogField{format_.names_[i], std::string_view(position, end)};
    if (!fieldEnd.follower.standsAt(end, textEnd)) return {false, end};
    position = end + fieldEnd.follower.size();
  }
  return {true, position};
}

}  // namespace geotally
