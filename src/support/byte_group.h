#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace geotally {

// Sixteen neighbouring bytes compared with one value at once: where the
// machine has SSE2, one load, one compare and one mask instead of sixteen
// of each. For the control bytes of a hash table, searched a group at a
// time.
class ByteGroup {
 public:
  static constexpr std::size_t kSize = 16;

  // Reads size bytes from bytes, of any alignment.
  explicit ByteGroup(const std::uint8_t* bytes) {
#if defined(__SSE2__)
    bytes_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
#else
    std::memcpy(bytes_, bytes, kSize);
#endif
  }

  // Bit i set where byte i is value.
  unsigned matching(std::uint8_t value) const {
#if defined(__SSE2__)
    const __m128i equal = _mm_cmpeq_epi8(bytes_, _mm_set1_epi8(static_cast<char>(value)));
    return static_cast<unsigned>(_mm_movemask_epi8(equal));
#else
    unsigned bits = 0;
    for (std::size_t i = 0; i < kSize; ++i) bits |= unsigned{bytes_[i] == value} << i;
    return bits;
#endif
  }

 private:
#if defined(__SSE2__)
  __m128i bytes_;
#else
  std::uint8_t bytes_[kSize];
#endif
};

}  // namespace geotally
