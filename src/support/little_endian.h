#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace geotally {

// Numbers stored least significant byte first, as the database's rows and
// the gzip trailer store them whatever the machine, read from bytes of any
// alignment.

// A number of exactly sizeof(T) bytes: one load on a little-endian machine.
template <typename T>
T loadLittleEndian(const void* bytes) {
  T value;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, bytes, sizeof value);
  } else {
    value = 0;
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = sizeof value; i-- > 0;) value = value << 8 | T{at[i]};
  }
  return value;
}

// A number of `size` bytes, 0 to 16. The sizes the database's rows use, 4
// and 16, are single loads; a copy of any other size is a library call,
// which a walk reading a bound at every step would pay again and again.
inline unsigned __int128 loadLittleEndian(const void* bytes, std::size_t size) {
  using Uint128 = unsigned __int128;
  if (size == 4) return loadLittleEndian<std::uint32_t>(bytes);
  if (size == sizeof(Uint128)) return loadLittleEndian<Uint128>(bytes);
  Uint128 value = 0;
  const auto* at = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = size; i-- > 0;) value = value << 8 | at[i];
  return value;
}

}  // namespace geotally
