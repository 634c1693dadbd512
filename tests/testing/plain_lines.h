#pragma once

#include <string_view>
#include <vector>

namespace geotally::testing {

// The lines of text cut the plain way, as a second opinion on the scanner's
// cutting: a line ends at "\n", and a "\r" right before it is dropped. Text
// after the last "\n" is a line only at the stream's end, where its rest
// cannot come any more.
inline std::vector<std::string_view> plainLines(std::string_view text, bool atStreamEnd) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      if (atStreamEnd) lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace geotally::testing
