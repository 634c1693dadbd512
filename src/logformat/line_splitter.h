#pragma once

#include <cstring>
#include <string_view>

namespace geotally {

// Calls onLine for every line of text. A line ends at "\n"; the "\n" and a
// "\r" directly before it are not part of the line, while a "\r" anywhere
// else is. Text after the last "\n" is a line only when it is the end of the
// stream (atStreamEnd), since otherwise its rest has not been read yet.
template <typename OnLine>
void forEachLine(std::string_view text, bool atStreamEnd, OnLine&& onLine) {
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  while (position != end) {
    const auto* newline =
        static_cast<const char*>(std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
    if (newline == nullptr) {
      if (atStreamEnd) onLine(std::string_view(position, static_cast<std::size_t>(end - position)));
      return;
    }
    const char* lineEnd = newline;
    if (lineEnd != position && lineEnd[-1] == '\r') --lineEnd;
    onLine(std::string_view(position, static_cast<std::size_t>(lineEnd - position)));
    position = newline + 1;
  }
}

}  // namespace geotally
