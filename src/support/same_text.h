#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace geotally {

// Whether a and b hold the same bytes. Made for the short texts compared on
// every log line (field names, timestamps, client addresses): a few word
// compares, where a library call costs more than the compare itself.
inline bool sameText(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const auto word = [](const char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (word(a.data() + i) != word(b.data() + i)) return false;
    }
    // The last word may overlap the one before; it ends the text exactly.
    return word(a.data() + size - 8) == word(b.data() + size - 8);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace geotally
