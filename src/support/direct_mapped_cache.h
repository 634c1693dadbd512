#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace geotally {

// A cache of 2^slotBits slots in which each key has one slot, the one the
// top bits of its hash times a large odd constant pick (multiply-shift, so
// that hashes which differ only in their low bits spread too). Finding a
// key costs one compare; a key that misses takes its slot over. For small,
// hot sets of keys met over and over, such as the countries of a walk.
template <typename Slot, unsigned slotBits>
class DirectMappedCache {
 public:
  static_assert(slotBits > 0 && slotBits < 64);
  static constexpr std::size_t kSlotCount = std::size_t{1} << slotBits;

  // The slot of a key with this hash: the caller checks whether it holds the
  // key, and fills it when not.
  Slot& slotFor(std::uint64_t hash) { return slots_[indexOf(hash)]; }
  // Which slot that is, for data kept beside the slots.
  static std::size_t indexOf(std::uint64_t hash) {
    return (hash * 0x9e3779b97f4a7c15) >> (64 - slotBits);
  }

 private:
  std::array<Slot, kSlotCount> slots_{};
};

}  // namespace geotally
