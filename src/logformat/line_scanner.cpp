#include "logformat/line_scanner.h"

#include <bit>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace geotally {
namespace {

// The first byte in [first, last) that is c or a line end, or last. One
// pass instead of two: a search for the field's delimiter alone would need
// the line's end found beforehand, in a pass over the same bytes.
const char* findByteOrNewline(const char* first, const char* last, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  const __m128i newline = _mm_set1_epi8('\n');
  for (; last - first >= 16; first += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, wanted), _mm_cmpeq_epi8(bytes, newline));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return first + std::countr_zero(mask);
  }
#endif
  for (; first != last; ++first) {
    if (*first == c || *first == '\n') return first;
  }
  return last;
}

}  // namespace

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
    if (!LineFormat::followsAt(end, textEnd, fieldEnd)) return {false, end};
    position = end + fieldEnd.follower.size();
  }
  return {true, position};
}

}  // namespace geotally
