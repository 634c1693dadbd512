#pragma once

#include <cstring>
#include <optional>
#include <string_view>

namespace geotally {

// A text taken line by line. A line ends at "\n"; the "\n" and a "\r"
// directly before it are not part of the line, while a "\r" anywhere else
// is. Text after the last "\n" is a line only when it is the end of the
// stream (atStreamEnd), since otherwise its rest has not been read yet.
class LineCursor {
 public:
  LineCursor(std::string_view text, bool atStreamEnd)
      : position_(text.data()), end_(text.data() + text.size()), atStreamEnd_(atStreamEnd) {}

  bool done() const { return position_ == end_; }

  // The next line, and moves past it; nullopt for the piece of a line that
  // is not at the stream's end.
  std::optional<std::string_view> next() {
    const char* const start = position_;
    const char* const newline = newlineFrom(start);
    if (!passLineEndingAt(newline)) return std::nullopt;
    const char* lineEnd = newline;
    if (newline != end_ && lineEnd != start && lineEnd[-1] == '\r') --lineEnd;
    return std::string_view(start, static_cast<std::size_t>(lineEnd - start));
  }

  // For scanners that read a line on their own: where the next line
  // starts, and where the text ends.
  const char* position() const { return position_; }
  const char* textEnd() const { return end_; }
  // Moves past the line whose "\n" is at lineEnd, or past the rest of the
  // text when lineEnd is its end. Returns whether what it passed is a line.
  bool passLineEndingAt(const char* lineEnd) {
    if (lineEnd == end_) {
      position_ = end_;
      return atStreamEnd_;
    }
    position_ = lineEnd + 1;
    return true;
  }

 private:
  // The first "\n" at or after `at`, or the end of the text. A scanner has
  // often stopped right at it.
  const char* newlineFrom(const char* at) const {
    if (at != end_ && *at == '\n') return at;
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end_ - at));
    return found != nullptr ? static_cast<const char*>(found) : end_;
  }

  const char* position_;
  const char* end_;
  bool atStreamEnd_;
};

}  // namespace geotally
