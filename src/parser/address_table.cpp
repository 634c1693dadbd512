#include "parser/address_table.h"

#include <algorithm>
#include <array>

#include "support/same_text.h"

namespace geotally {
namespace {

constexpr unsigned initialSlotBits = 10;

std::uint64_t load64(const char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Multiplies into 128 bits and folds the halves: a cheap mix that spreads
// every input bit over the result.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint32_t highHalf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

std::uint64_t AddressTable::hashOf(std::string_view text) {
  constexpr std::uint64_t k1 = 0x9e3779b97f4a7c15;
  constexpr std::uint64_t k2 = 0xd6e8feb86659fd93;
  std::uint64_t hash = k1 ^ text.size();
  std::size_t offset = 0;
  for (; offset + 8 <= text.size(); offset += 8) {
    hash = mix(hash ^ load64(text.data() + offset), k2);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, text.data() + offset, text.size() - offset);
  return mix(hash ^ tail, k1);
}

AddressTable::AddressTable()
    : slots_(std::size_t{1} << initialSlotBits, Slot{0, 0}), shift_(64 - initialSlotBits) {}

AddressTally& AddressTable::tallyOf(std::string_view text, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t index = slotOf(hash);
  for (;; index = (index + 1) & mask) {
    const Slot slot = slots_[index];
    if (slot.entryPlusOne == 0) break;
    if (slot.hashHigh != highHalf(hash)) continue;
    Entry& entry = entries_[slot.entryPlusOne - 1];
    if (sameText(textOf(entry), text)) return entry.tally;
  }
  add(text);
  slots_[index] = Slot{static_cast<std::uint32_t>(entries_.size()), highHalf(hash)};
  Entry& added = entries_.back();
  if (2 * entries_.size() > slots_.size()) grow();
  return added.tally;
}

void AddressTable::add(std::string_view text) {
  Entry& entry = entries_.emplace_back();
  entry.textLength = text.size();
  if (text.size() <= inlineText) {
    std::memcpy(entry.text, text.data(), text.size());
  } else {
    const std::uint64_t offset = texts_.size();
    std::memcpy(entry.text, &offset, sizeof offset);
    texts_.insert(texts_.end(), text.begin(), text.end());
  }
}

// A group at a time, with slots and entries fetched ahead, as the reducer
// tallies records: nearly every address of a large table is a cache miss.
void AddressTable::addAll(const AddressTable& other) {
  constexpr std::size_t groupSize = 16;
  std::array<std::uint64_t, groupSize> hashes;
  for (std::size_t first = 0; first < other.size(); first += groupSize) {
    const std::size_t count = std::min(groupSize, other.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = hashOf(other.textOf(other.entry(first + i)));
      prefetchSlot(hashes[i]);
    }
    for (std::size_t i = 0; i < count; ++i) prefetchEntry(hashes[i]);
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& added = other.entry(first + i);
      AddressTally& tally = tallyOf(other.textOf(added), hashes[i]);
      tally.bytes += added.tally.bytes;
      tally.requests += added.tally.requests;
    }
  }
}

void AddressTable::grow() {
  std::vector<Slot, HugePageAllocator<Slot>> larger(slots_.size() * 2, Slot{0, 0});
  const std::size_t mask = larger.size() - 1;
  --shift_;
  for (const Slot slot : slots_) {
    if (slot.entryPlusOne == 0) continue;
    std::size_t index = slotOf(std::uint64_t{slot.hashHigh} << 32);
    while (larger[index].entryPlusOne != 0) index = (index + 1) & mask;
    larger[index] = slot;
  }
  slots_.swap(larger);
}

}  // namespace geotally
