#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace geotally {

// The first eight bytes of a text (all of a shorter one) as one word, byte i
// in bits 8i to 8i + 7, zeros above: a key that compares and hashes as a
// number. Made for the short keys met once per log line or per address:
// loads of fixed size, where a copy of a length known only at run time is
// a library call.
inline std::uint64_t packBytes(std::string_view text) {
  const auto load = [](const char* at, std::size_t size) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, size);
    return word;
  };
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (size >= 8) return load(bytes, 8);
    // Two loads that overlap where the text is shorter than eight bytes.
    if (size >= 4) return load(bytes, 4) | load(bytes + size - 4, 4) << (8 * (size - 4));
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return word;
}

}  // namespace geotally
