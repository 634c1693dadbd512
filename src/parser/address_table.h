#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "support/chunked_array.h"
#include "support/huge_page_allocator.h"

namespace geotally {

// The tallies of one client address text.
struct AddressTally {
  std::uint64_t bytes = 0;  // modulo 2^64: negative byte counts wrap
  std::uint64_t requests = 0;
};

// Client address text to its tallies, for the once-per-line hot path of the
// reducer. Open addressing over a small array of slots that point into a
// dense array of entries of one cache line each, which hold the text itself
// when it is short, as every address is: finding an address costs a hash and
// about two cache misses, and memory stays close to what the entries need.
class AddressTable {
 public:
  struct alignas(64) Entry {
    AddressTally tally;
    std::uint64_t textLength;
    // The text itself when it fits, else its offset in the arena.
    char text[40];
  };
  static constexpr std::size_t inlineText = sizeof(Entry::text);

  AddressTable();

  // The tally of text, made empty on first use.
  AddressTally& tallyOf(std::string_view text) { return tallyOf(text, hashOf(text)); }
  AddressTally& tallyOf(std::string_view text, std::uint64_t hash);

  // Hints that text of this hash will be looked for soon: fetches its slot,
  // and once the slot is in the cache, its entry. Finding many addresses in
  // a row is far faster when each is prefetched a little ahead.
  void prefetchSlot(std::uint64_t hash) const { __builtin_prefetch(&slots_[slotOf(hash)]); }
  void prefetchEntry(std::uint64_t hash) const {
    const Slot slot = slots_[slotOf(hash)];
    if (slot.entryPlusOne != 0) __builtin_prefetch(&entries_[slot.entryPlusOne - 1]);
  }

  // Adds every tally of other to this table's.
  void addAll(const AddressTable& other);

  std::string_view textOf(const Entry& entry) const {
    if (entry.textLength <= inlineText) return {entry.text, entry.textLength};
    std::uint64_t offset;
    std::memcpy(&offset, entry.text, sizeof offset);
    return {texts_.data() + offset, entry.textLength};
  }
  // The entries, numbered from 0 in the order of first use.
  std::size_t size() const { return entries_.size(); }
  const Entry& entry(std::size_t index) const { return entries_[index]; }

  static std::uint64_t hashOf(std::string_view text);

 private:
  // A slot holds one more than the index of its entry (0: free) and the
  // hash's high half, which settles most mismatches without a visit to the
  // entry.
  struct Slot {
    std::uint32_t entryPlusOne;
    std::uint32_t hashHigh;
  };

  // Where a hash's search begins: the top bits of its high half. A slot
  // holds that half, so the table grows without reading an entry or hashing
  // a text again.
  std::size_t slotOf(std::uint64_t hash) const { return (hash >> 32 << 32) >> shift_; }

  void add(std::string_view text);
  void grow();

  std::vector<Slot, HugePageAllocator<Slot>> slots_;  // a power of two, at most half in use
  unsigned shift_;  // 64 minus the bits of a slot number
  ChunkedArray<Entry> entries_;
  std::vector<char> texts_;  // the texts too long for their entry
};

}  // namespace geotally
