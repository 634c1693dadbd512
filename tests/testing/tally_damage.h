#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tally/tally_format.h"

namespace geotally::testing {

// Where a tally's first block starts: the size of its header, whichever
// version; none when the bytes end before the header's fields say it does.
inline std::optional<std::size_t> headerEnd(std::string_view tally) {
  namespace format = tallyFormat;
  const auto byteAt = [&](std::size_t at) -> std::optional<std::size_t> {
    if (at >= tally.size()) return std::nullopt;
    return static_cast<unsigned char>(tally[at]);
  };
  const auto fixedAt = [&](std::size_t at, std::size_t size) -> std::optional<std::uint64_t> {
    if (at > tally.size() || tally.size() - at < size) return std::nullopt;
    return getFixed(tally.data() + at, size);
  };
  const std::optional<std::uint64_t> version = fixedAt(8, 4);
  const std::optional<std::size_t> textSize = byteAt(77);
  if (!version || !textSize) return std::nullopt;
  std::size_t at = 78 + *textSize;
  if (*version >= 2) {
    const std::optional<std::uint64_t> runs = fixedAt(at, 4);
    if (!runs) return std::nullopt;
    at += 4;
    for (std::uint64_t r = 0; r < *runs; ++r) {
      const std::optional<std::size_t> host = byteAt(at + format::kRunFixedSize - 1);
      if (!host) return std::nullopt;
      at += format::kRunFixedSize + *host;
    }
  }
  if (*version >= format::kFirstVersionWithSettings) {
    const std::optional<std::uint64_t> v4 = fixedAt(at + 2, 4);
    const std::optional<std::uint64_t> v6 = fixedAt(at + 6, 4);
    if (!v4 || !v6) return std::nullopt;
    at += format::kSettingsFixedSize + 8 * *v4 + 32 * *v6;
  }
  at += format::kChecksumSize;
  if (at > tally.size()) return std::nullopt;
  return at;
}

inline std::size_t headerSize(std::string_view tally) { return *headerEnd(tally); }

// For each block of numbers of a tally, the offset of the last byte of the
// key of its last entry but one (its only one, if alone): the key varint's
// highest bits, which a flipped bit makes a key far too large, so that a
// merge whose range ends at the next block's first key stops inside the
// block, before its checksum.
inline std::vector<std::size_t> lateKeyBytes(std::string_view tally) {
  namespace format = tallyFormat;
  const auto fixed = [&](std::size_t at, std::size_t size) {
    return getFixed(tally.data() + at, size);
  };
  std::size_t at = headerSize(tally);
  std::vector<std::size_t> offsets;
  while (at < tally.size() && tally[at] == static_cast<char>(format::kEntriesBlock) &&
         tally[at + 1] != static_cast<char>(3)) {
    const std::uint64_t entries = fixed(at + 2, 4);
    std::size_t entry = at + format::kBlockHeadSize;
    Uint128 value;
    for (std::uint64_t e = 1; e + 1 < entries; ++e) {
      for (int varint = 0; varint < 3; ++varint) getVarintByBytes(tally, entry, value, 128);
    }
    std::size_t keyEnd = entry;
    getVarintByBytes(tally, keyEnd, value, 128);
    offsets.push_back(keyEnd - 1);
    at += format::kBlockHeadSize + fixed(at + 6, 4) + format::kChecksumSize;
  }
  return offsets;
}

// The tally with bit 0x40 of the byte at offset flipped.
inline std::string flippedAt(std::string tally, std::size_t offset) {
  tally[offset] ^= 0x40;
  return tally;
}

}  // namespace geotally::testing
