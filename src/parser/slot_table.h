#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "support/byte_group.h"
#include "support/page_array.h"
#include "support/prefetch.h"

namespace geotally {

// The slots of an open addressing table of fixed-size entries, placed by a
// hash whose top skippedBits are spent elsewhere (on choosing the table),
// with linear probing.
//
// Beside its slots the table keeps a control byte for each: free, or seven
// bits of the hash of the entry in it. A search reads the control bytes of
// sixteen slots at once and visits only the entries whose bits match, so
// the run of slots it passes on its way costs a cache line for sixty-four of
// them rather than one for a few; that keeps searches short in a table
// filled to 15/16, and a full table is memory saved on every entry.
template <typename Slot, unsigned skippedBits>
class SlotTable {
 public:
  static constexpr std::size_t kGroupSize = ByteGroup::kSize;

  // Where a search ended: at the slot that holds the key, or at the free
  // slot where a new key goes.
  struct Place {
    std::size_t index;
    bool found;
  };

  std::size_t capacity() const { return capacity_; }
  std::size_t used() const { return used_; }
  // Whether adding count more entries would fill the table past its limit.
  bool wouldOverfill(std::size_t count) const { return used_ + count >= limit_; }
  Slot& operator[](std::size_t index) { return storage_[index]; }
  const Slot& operator[](std::size_t index) const { return storage_[index]; }

  // Empties the table and makes it capacity slots. Free slots' entries are
  // never read, so only their control bytes need clearing.
  void make(std::size_t capacity) {
    const std::size_t controlBytes = capacity + kGroupSize;
    storage_.grow(capacity + (controlBytes + sizeof(Slot) - 1) / sizeof(Slot));
    capacity_ = capacity;
    std::memset(control(), kControlFree, capacity);
    std::memset(control() + capacity, kControlEnd, kGroupSize);
    limit_ = capacity * 15 / 16;
    used_ = 0;
  }

  void prefetchHome(std::uint64_t hash) {
    const std::size_t home = homeOf(hash);
    prefetch(control() + home);
    prefetch(&storage_[home]);
  }

  // Searches for the key of hash, asking holds(slot) of the slots whose
  // control bytes match; adds the slots visited to probes.
  template <typename Holds>
  Place find(std::uint64_t hash, Holds holds, std::uint64_t& probes) const {
    const std::uint8_t fingerprint = fingerprintOf(hash);
    for (std::size_t start = homeOf(hash);; start = nextGroup(start)) {
      const ByteGroup group(control() + start);
      const unsigned free = group.matching(kControlFree);
      // The key is in one of the slots before the first free one, if at all.
      const unsigned before = free != 0 ? (free & (0u - free)) - 1 : 0xffff;
      for (unsigned match = group.matching(fingerprint) & before; match != 0; match &= match - 1) {
        const std::size_t index = start + std::countr_zero(match);
        if (holds(storage_[index])) {
          probes += std::countr_zero(match) + 1;
          return {index, true};
        }
      }
      if (free != 0) {
        probes += std::countr_zero(free) + 1;
        return {start + std::countr_zero(free), false};
      }
      probes += kGroupSize;
    }
  }

  // Puts a new entry of hash in the free slot that find gave for it. The
  // entry is written whole, never read back: its line is seldom in the
  // cache yet, and a read of what was just written in parts waits for it.
  void put(std::size_t index, std::uint64_t hash, const Slot& slot) {
    storage_[index] = slot;
    control()[index] = fingerprintOf(hash);
    ++used_;
  }

  // Makes the table capacity slots, keeping its entries, where hashOf gives
  // an entry's hash. The slots grow where they are, so that growing touches
  // no fresh memory but the added slots: the entries are set aside, the old
  // slots cleared, and the entries placed anew. Taken in the order of their
  // slots, the entries go to the new slots in nearly the same order, since a
  // key's home keeps its place relative to the others whatever the
  // capacity.
  template <typename HashOf>
  void grow(std::size_t capacity, PageArray<Slot>& aside, HashOf hashOf) {
    if (aside.size() < used_) aside.grow(std::max(used_, aside.size() + aside.size() / 2));
    const std::size_t kept = takeInto(aside.data());
    make(capacity);
    for (std::size_t k = 0; k < kept; ++k) {
      const std::uint64_t hash = hashOf(aside[k]);
      put(freeSlotFor(hash), hash, aside[k]);
    }
  }

  // The entries, moved to the front of the slots, for the caller to read,
  // reorder and rewrite. Nothing may be added afterwards.
  std::span<Slot> takeEntries() { return {storage_.data(), takeInto(storage_.data())}; }

 private:
  // Control bytes: a slot in use holds the fingerprint of its key's hash,
  // which is never either of these.
  static constexpr std::uint8_t kControlFree = 0;
  static constexpr std::uint8_t kControlEnd = 1;  // past the last slot
  static std::uint8_t fingerprintOf(std::uint64_t hash) {
    return static_cast<std::uint8_t>(0x80 | (hash & 0x7f));
  }
  static bool inUse(std::uint8_t control) { return (control & 0x80) != 0; }

  std::size_t homeOf(std::uint64_t hash) const {
    return static_cast<std::size_t>(
        static_cast<unsigned __int128>(hash << skippedBits) * capacity_ >> 64);
  }
  // Where the next group of a search starts; after the last slot, the first.
  std::size_t nextGroup(std::size_t start) const {
    return start + kGroupSize >= capacity_ ? 0 : start + kGroupSize;
  }
  // The first free slot from the home of hash on.
  std::size_t freeSlotFor(std::uint64_t hash) const {
    for (std::size_t start = homeOf(hash);; start = nextGroup(start)) {
      const unsigned free = ByteGroup(control() + start).matching(kControlFree);
      if (free != 0) return start + std::countr_zero(free);
    }
  }
  // Copies the entries in use, in slot order, to to (which may be the
  // slots themselves); gives their number.
  std::size_t takeInto(Slot* to) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (inUse(control()[i])) to[kept++] = storage_[i];
    }
    return kept;
  }

  // One byte for each slot, and after them a group's worth of kControlEnd,
  // in the storage after the slots.
  std::uint8_t* control() { return reinterpret_cast<std::uint8_t*>(storage_.data() + capacity_); }
  const std::uint8_t* control() const {
    return reinterpret_cast<const std::uint8_t*>(storage_.data() + capacity_);
  }

  // The slots, then the control bytes: one array, so that a table maps
  // pages once, not twice, however many tables a run makes.
  PageArray<Slot> storage_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t limit_ = 0;  // grows before used_ passes this
};

}  // namespace geotally
