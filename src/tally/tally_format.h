#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "geodb/address.h"
#include "support/little_endian.h"

namespace geotally {

// The tally file format, described for other programs in geotally-tally(5).
// Every number of fixed width is little-endian.
namespace tallyFormat {

inline constexpr std::string_view kMagic = "GEOTALLY";
// The version written; versions 1, without the list of runs, and 2,
// without the settings (crawlers kept, nothing excluded, IPv6 clients by
// address), are still read.
inline constexpr std::uint32_t kVersion = 3;
inline constexpr std::uint32_t kFirstVersion = 1;
inline constexpr std::uint32_t kFirstVersionWithSettings = 3;

// Header flags: which optional instants are present.
inline constexpr std::uint8_t kHasEnd = 1;
inline constexpr std::uint8_t kHasFirstCounted = 2;
inline constexpr std::uint8_t kHasLastCounted = 4;

// A run's flags in the header's list of runs.
inline constexpr std::uint8_t kRunHasEnd = 1;
// A run in that list: identity, start, flags, end, the host's length, and
// that many bytes of host.
inline constexpr std::size_t kRunFixedSize = 16 + 12 + 1 + 12 + 1;

// The settings' flags, after the list of runs.
inline constexpr std::uint8_t kCrawlersLeftOut = 1;
// The settings: flags, the IPv6 prefix, and the counts of the excluded
// IPv4 and IPv6 ranges; each range is its first and last address, of 4 or
// 16 bytes each.
inline constexpr std::size_t kSettingsFixedSize = 1 + 1 + 4 + 4;

// Records after the header.
inline constexpr std::uint8_t kEntriesBlock = 1;
inline constexpr std::uint8_t kEndRecord = 2;

// A block is closed once its entries take this many bytes; the next entry
// of the same section starts a new one. Sections never share a block.
inline constexpr std::size_t kBlockTarget = 32 * 1024;

// Bytes of a block's fixed head: kind, section, entry count, payload size.
inline constexpr std::size_t kBlockHeadSize = 1 + 1 + 4 + 4;
inline constexpr std::size_t kChecksumSize = 4;
// The end record: kind, entries, blocks, checksum.
inline constexpr std::size_t kEndRecordSize = 1 + 8 + 8 + kChecksumSize;

}  // namespace tallyFormat

// CRC-32C (Castagnoli), as iSCSI uses it: "123456789" gives 0xe3069283.
std::uint32_t crc32c(std::string_view bytes);

// The same over bytes that come a piece at a time.
class Crc32c {
 public:
  void add(std::string_view bytes);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = ~std::uint32_t{0};
};

// Appends value as a little-endian number of size bytes.
void putFixed(std::string& out, std::uint64_t value, std::size_t size);
std::uint64_t getFixed(const char* bytes, std::size_t size);

// Varints: seven bits a byte, lowest first, the high bit set on every byte
// but the last. Only the shortest form of a value is valid.
void putVarint(std::string& out, Uint128 value);

// Reads a varint from bytes[at, size) into value, moving at past it; false
// when it runs past the end, is not in its shortest form or exceeds limit
// bits. Byte at a time: the fast readers below fall back on it.
bool getVarintByBytes(std::string_view bytes, std::size_t& at, Uint128& value, unsigned limitBits);

// The seven-bit groups of the eight bytes of word, gathered into 56 bits:
// pairs, then quads, then the whole word, without a branch.
inline std::uint64_t gatherVarintGroups(std::uint64_t word) {
  word &= 0x7f7f7f7f7f7f7f7f;
  word = (word & 0x007f007f007f007f) | (word & 0x7f007f007f007f00) >> 1;
  word = (word & 0x00003fff00003fff) | (word & 0x3fff00003fff0000) >> 2;
  return (word & 0x000000000fffffff) | (word & 0x0fffffff00000000) >> 4;
}

// How many of word's bytes, from its lowest, a varint starting there takes
// when it ends within the word; 0 when every byte says more follow.
inline std::size_t varintSizeIn(std::uint64_t word) {
  const std::uint64_t lastBytes = ~word & 0x8080808080808080;
  return lastBytes == 0 ? 0 : static_cast<std::size_t>(std::countr_zero(lastBytes)) / 8 + 1;
}

// The lowest size bytes of word, the rest cleared.
inline std::uint64_t lowBytes(std::uint64_t word, std::size_t size) {
  return size == 8 ? word : word & ((std::uint64_t{1} << 8 * size) - 1);
}

// The same as getVarintByBytes, a word at a time where sixteen bytes are
// there to load: the keys of a tally are varints of up to sixteen bytes, and
// a merge reads one for every entry, inlined into its reading.
[[gnu::always_inline]] inline bool getVarint(std::string_view bytes, std::size_t& at,
                                             Uint128& value, unsigned limitBits) {
  if (at > bytes.size() || bytes.size() - at < 16) {
    return getVarintByBytes(bytes, at, value, limitBits);
  }
  const std::uint64_t low = loadLittleEndian<std::uint64_t>(bytes.data() + at);
  std::size_t size = varintSizeIn(low);
  Uint128 whole;
  if (size != 0) {
    whole = gatherVarintGroups(lowBytes(low, size));
  } else {
    const std::uint64_t high = loadLittleEndian<std::uint64_t>(bytes.data() + at + 8);
    const std::size_t highSize = varintSizeIn(high);
    if (highSize == 0) return getVarintByBytes(bytes, at, value, limitBits);
    whole = gatherVarintGroups(low) | Uint128{gatherVarintGroups(lowBytes(high, highSize))} << 56;
    size = 8 + highSize;
  }
  // A last byte of zero after others is a longer form of a shorter value.
  if (size > 1 && bytes[at + size - 1] == 0) return false;
  if (limitBits < 128 && whole >> limitBits != 0) return false;
  value = whole;
  at += size;
  return true;
}

// The same for values of at most 64 bits: most varints of a tally are
// counts, and most of those a single byte, the rest mostly within a word.
[[gnu::always_inline]] inline bool getVarint64(std::string_view bytes, std::size_t& at,
                                               std::uint64_t& value) {
  if (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) {
    value = static_cast<unsigned char>(bytes[at++]);
    return true;
  }
  if (at < bytes.size() && bytes.size() - at >= 8) {
    const std::uint64_t word = loadLittleEndian<std::uint64_t>(bytes.data() + at);
    // Two bytes at the least: the first has its high bit set.
    if (const std::size_t size = varintSizeIn(word); size != 0) {
      if ((word >> 8 * (size - 1) & 0xff) == 0) return false;
      value = gatherVarintGroups(lowBytes(word, size));
      at += size;
      return true;
    }
  }
  Uint128 wide;
  if (!getVarintByBytes(bytes, at, wide, 64)) return false;
  value = static_cast<std::uint64_t>(wide);
  return true;
}

}  // namespace geotally
