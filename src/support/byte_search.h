#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace geotally {

// Searches of a byte range for one byte, for the fields of a log line: most
// are a few bytes long, some (user agents, paths) a few hundred. Inline,
// since they run for every field of every line.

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

// The first byte in [first, last) that is c or a line feed, or last:
// sixteen bytes at a time where the machine can. One pass finds a field's
// end and tells whether the line ended before it, where two searches
// would read the bytes twice.
inline const char* findByteOrNewline(const char* first, const char* last, char c) {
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

}  // namespace geotally
