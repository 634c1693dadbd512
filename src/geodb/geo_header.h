#pragma once

#include <cstdint>

namespace geotally {

// An index holds an entry of two 32-bit row numbers, the first and the last
// row to search, for each value of an address's top 16 bits.
inline constexpr std::uint64_t kIndexEntryBytes = 8;
inline constexpr std::uint64_t kIndexBytes = 65536 * kIndexEntryBytes;

// The 29-byte header at the start of a database file. Positions count from 1;
// position 0 means "absent" for the indexes.
struct GeoHeader {
  std::uint8_t type = 0;
  std::uint8_t columnCount = 0;  // the range column included
  std::uint8_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint32_t ipv4Count = 0;
  std::uint32_t ipv4Position = 0;
  std::uint32_t ipv6Count = 0;
  std::uint32_t ipv6Position = 0;
  std::uint32_t ipv4IndexPosition = 0;
  std::uint32_t ipv6IndexPosition = 0;
};

inline constexpr std::uint32_t kGeoHeaderSize = 29;

// Row widths in bytes. The range column is 4 bytes for IPv4 and 16 for IPv6;
// every other column is 4 bytes.
inline constexpr std::uint32_t ipv4RowSize(std::uint8_t columnCount) { return 4u * columnCount; }
inline constexpr std::uint32_t ipv6RowSize(std::uint8_t columnCount) {
  return 4u * columnCount + 12;
}

}  // namespace geotally
