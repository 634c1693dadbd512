#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace geotally {

// A search of a byte range for one byte, for the fields of a log line: most
// are a few bytes long, some (user agents, paths) a few hundred. Inline,
// since it runs for every field of every line.

// The first c in [first, last), or last. Looks at the first eight bytes as
// one word before it calls memchr, which wins from a handful of bytes on.
inline const char* findByte(const char* first, const char* last, char c) {
  if (std::endian::native == std::endian::little && last - first >= 8) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::uint64_t word;
    std::memcpy(&word, first, sizeof word);
    word ^= ones * static_cast<unsigned char>(c);
    // The lowest high bit set marks the first byte equal to c (a borrow
    // marks only bytes above one that is).
    const std::uint64_t equal = (word - ones) & ~word & highs;
    if (equal != 0) return first + std::countr_zero(equal) / 8;
    first += 8;
  }
  if (first == last) return last;
  const void* found = std::memchr(first, c, static_cast<std::size_t>(last - first));
  return found != nullptr ? static_cast<const char*>(found) : last;
}

}  // namespace geotally
