#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "geodb/address.h"

namespace geotally {

// The tally file format, described for other programs in geotally-tally(5).
// Every number of fixed width is little-endian.
namespace tallyFormat {

inline constexpr std::string_view magic = "GEOTALLY";
inline constexpr std::uint32_t version = 1;

// Header flags: which optional instants are present.
inline constexpr std::uint8_t hasEnd = 1;
inline constexpr std::uint8_t hasFirstCounted = 2;
inline constexpr std::uint8_t hasLastCounted = 4;

// Records after the header.
inline constexpr std::uint8_t entriesBlock = 1;
inline constexpr std::uint8_t endRecord = 2;

// A block is closed once its entries take this many bytes; the next entry
// of the same section starts a new one. Sections never share a block.
inline constexpr std::size_t blockTarget = 32 * 1024;

// Bytes of a block's fixed head: kind, section, entry count, payload size.
inline constexpr std::size_t blockHeadSize = 1 + 1 + 4 + 4;
inline constexpr std::size_t checksumSize = 4;
// The end record: kind, entries, blocks, checksum.
inline constexpr std::size_t endRecordSize = 1 + 8 + 8 + checksumSize;

}  // namespace tallyFormat

// CRC-32C (Castagnoli), as iSCSI uses it: "123456789" gives 0xe3069283.
std::uint32_t crc32c(std::string_view bytes);

// Appends value as a little-endian number of size bytes.
void putFixed(std::string& out, std::uint64_t value, std::size_t size);
std::uint64_t getFixed(const char* bytes, std::size_t size);

// Varints: seven bits a byte, lowest first, the high bit set on every byte
// but the last. Only the shortest form of a value is valid.
void putVarint(std::string& out, Uint128 value);

// Reads a varint from bytes[at, size) into value, moving at past it; false
// when it runs past the end, is not in its shortest form or exceeds limit
// bits.
bool getVarint(std::string_view bytes, std::size_t& at, Uint128& value, unsigned limitBits);

// The same for values of at most 64 bits, faster: most varints of a tally
// are counts, and most of those a single byte.
inline bool getVarint64(std::string_view bytes, std::size_t& at, std::uint64_t& value) {
  if (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) {
    value = static_cast<unsigned char>(bytes[at++]);
    return true;
  }
  Uint128 wide;
  if (!getVarint(bytes, at, wide, 64)) return false;
  value = static_cast<std::uint64_t>(wide);
  return true;
}

}  // namespace geotally
