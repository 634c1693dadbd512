#pragma once

#include <cstddef>
#include <cstdint>

namespace geotally {

// The bytes and requests of one client address.
struct AddressCounts {
  std::uint64_t bytes = 0;  // modulo 2^64: negative byte counts wrap
  std::uint64_t requests = 0;
  friend bool operator==(const AddressCounts&, const AddressCounts&) = default;
};

// An address's counts packed into one word with its key's tag, so that a
// table entry takes 24 bytes rather than 32: a wide log holds millions of
// entries, and every byte of them is memory touched and moved.
//
// The low byte is the tag. Above it a flag, then either the counts
// themselves (20 bits of requests, 35 of bytes) or, once either count has
// outgrown its room, where the table keeps them in full ("spilled"). Nearly
// every address fits: it takes a million requests or 32 GiB from one
// address, or a negative byte count (which wraps to a huge one), to spill.
class PackedCounts {
 public:
  // The counts of a first request of bytes; false when they do not fit.
  static bool tryStart(std::uint8_t tag, std::uint64_t bytes, std::uint64_t& counts) {
    if (bytes > kMaxBytes) return false;
    counts = tag | kOneRequest | bytes << kBytesShift;
    return true;
  }
  // Adds a request of bytes; false, changing nothing, when the counts are
  // spilled or would outgrow their room.
  static bool tryAdd(std::uint64_t& counts, std::uint64_t bytes) {
    const std::uint64_t packed = counts;
    if ((packed & kSpilledFlag) != 0 || (packed >> kRequestsShift & kMaxRequests) == kMaxRequests ||
        bytes > kMaxBytes - (packed >> kBytesShift)) {
      return false;
    }
    counts = packed + kOneRequest + (bytes << kBytesShift);
    return true;
  }

  static bool isSpilled(std::uint64_t counts) { return (counts & kSpilledFlag) != 0; }
  // The counts of a word that is not spilled.
  static AddressCounts unpack(std::uint64_t counts) {
    return AddressCounts{counts >> kBytesShift, counts >> kRequestsShift & kMaxRequests};
  }
  // A word whose counts are kept in full at index.
  static std::uint64_t spilledTo(std::uint8_t tag, std::size_t index) {
    return tag | kSpilledFlag | std::uint64_t{index} << kIndexShift;
  }
  static std::size_t spillIndex(std::uint64_t counts) {
    return static_cast<std::size_t>(counts >> kIndexShift);
  }

  static std::uint8_t tagOf(std::uint64_t counts) { return static_cast<std::uint8_t>(counts); }
  // The same counts under another tag, for a key that changes form.
  static std::uint64_t retagged(std::uint64_t counts, std::uint8_t tag) {
    return (counts & ~kTagMask) | tag;
  }

 private:
  static constexpr std::uint64_t kTagMask = 0xff;
  static constexpr std::uint64_t kSpilledFlag = std::uint64_t{1} << 8;
  static constexpr unsigned kRequestsShift = 9;
  static constexpr std::uint64_t kMaxRequests = (std::uint64_t{1} << 20) - 1;
  static constexpr std::uint64_t kOneRequest = std::uint64_t{1} << kRequestsShift;
  static constexpr unsigned kBytesShift = 29;
  static constexpr std::uint64_t kMaxBytes = ~std::uint64_t{0} >> kBytesShift;
  static constexpr unsigned kIndexShift = kRequestsShift;  // in place of the counts
};

}  // namespace geotally
