#include "logformat/line_scanner.h"

#include <optional>
#include <span>

namespace geotally {

// What Match does on the next line, with the text's end in place of the
// line's: a field that meets a "\n" before its delimiter has left the line
// without finding it, unless it may end the line. A literal that matches
// holds no "\n" and so lies within the line; nor does it hold the "\r" that
// a line may end with, so that "\r" makes no difference.
// Inlined into matchNext, so that the window stays in registers.
[[gnu::always_inline]] inline LineScanner::FieldScan LineScanner::scanFields(
    LogRecord& record, DelimiterMasks::Window& window) {
  // Read into locals once: the stores into the record could otherwise be
  // taken to change them.
  const std::span<const LineFormat::FieldEnd> ends = format_.ends_;
  const std::string* const names = format_.names_.data();
  LogField* const fields = record.assignViews(ends.size()).data();
  const char* const textEnd = lines_.textEnd();
  const char* position = format_.afterPrefix(lines_.position(), textEnd);
  if (position == nullptr) return {false, lines_.position()};
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const LineFormat::FieldEnd& fieldEnd = ends[i];
    const char* const end = masks_.find(window, position, fieldEnd.slot);
    if (end == textEnd || *end == '\n') {
      if (!fieldEnd.endOfLineEnds) return {false, end};
      // The last field, which nothing need follow, takes the rest of the
      // line: up to its "\n", and its "\r" if one stands before that.
      const bool carriageReturn = end != textEnd && end != position && end[-1] == '\r';
      fields[i] = LogField{names[i], std::string_view(position, end - carriageReturn)};
      return {true, end};
    }
    fields[i] = LogField{names[i], std::string_view(position, end)};
    if (!fieldEnd.follower.standsAt(end, textEnd)) return {false, end};
    position = end + fieldEnd.follower.size();
  }
  return {true, position};
}

bool LineScanner::matchNext(LogRecord& record) {
  if (!format_.scansBlocks_) {
    const std::optional<std::string_view> line = lines_.next();
    return line && format_.Match(*line, record);
  }
  DelimiterMasks::Window window = masks_.window();
  const FieldScan scan = scanFields(record, window);
  const char* const lineEnd = masks_.find(window, scan.stop, masks_.newlineSlot());
  masks_.keep(window);
  return lines_.passLineEndingAt(lineEnd) && scan.matched;
}

}  // namespace geotally
