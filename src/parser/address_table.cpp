#include "parser/address_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "support/byte_group.h"
#include "support/memory_limit.h"
#include "support/prefetch.h"
#include "support/same_text.h"

namespace geotally {
namespace {

// Partitions start at different sizes, so that they grow at different
// times: at any moment their fill spreads evenly over the range between
// one growth and the next, and so does the memory per entry.
//
// They start large, 12 MiB for all of them, so that a log of a few hundred
// thousand addresses never makes them grow: each growth rebuilds its
// partition, and other threads must do without it meanwhile.
std::size_t initialCapacity(std::size_t p) { return 4096 + 64 * p; }

// Growing by half, rather than doubling, keeps the memory per entry (24
// bytes and a control byte) within 25 / 0.9375 = 27 and 1.5 times that,
// about 33 on average. So full a table would be slow to search slot by
// slot; sixteen control bytes at a time, it is not.
std::size_t grownCapacity(std::size_t capacity) { return capacity + capacity / 2; }
std::size_t limitFor(std::size_t capacity) { return capacity * 15 / 16; }

constexpr std::size_t kTextChunk = 64 * 1024;

// The control bytes of sixteen neighbouring slots, compared at once.
using ControlGroup = ByteGroup;

// Where the next group of a search starts; after the last slot, the first.
std::size_t nextGroup(std::size_t start, std::size_t capacity) {
  return start + ControlGroup::kSize >= capacity ? 0 : start + ControlGroup::kSize;
}

}  // namespace

AddressTable::AddressTable(const KeyedHash& hash) : hash_(hash) {
  for (std::size_t p = 0; p < kPartitionCount; ++p) makeSlots(partitions_[p], initialCapacity(p));
}

// Free slots' entries are never read, so only their control bytes need
// clearing.
void AddressTable::makeSlots(Partition& partition, std::size_t capacity) {
  partition.slots.grow(capacity);
  partition.control.grow(capacity + ControlGroup::kSize);
  std::memset(partition.control.data(), kControlFree, capacity);
  std::memset(partition.control.data() + capacity, kControlEnd, ControlGroup::kSize);
  partition.limit = limitFor(capacity);
}

bool AddressTable::tryAddAll(std::size_t p, std::span<const Addition> additions) {
  std::unique_lock lock(partitions_[p].mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  addLocked(partitions_[p], additions);
  return true;
}

void AddressTable::addAll(std::size_t p, std::span<const Addition> additions) {
  std::lock_guard lock(partitions_[p].mutex);
  addLocked(partitions_[p], additions);
}

void AddressTable::add(std::string_view text, std::uint64_t bytes) {
  const Addition one = addition(text, bytes);
  addAll(partitionOf(one.hash), {&one, 1});
}

// The control bytes at the homes of a group, and the home slots, are
// fetched ahead, so that their cache misses overlap instead of following
// one another.
void AddressTable::addLocked(Partition& partition, std::span<const Addition> additions) {
  if (partition.used + additions.size() >= partition.limit) {
    while (partition.used + additions.size() >= partition.limit) grow(partition);
  }
  const std::size_t capacity = partition.slots.size();
  for (const Addition& addition : additions) {
    const std::size_t home = homeOf(addition.hash, capacity);
    prefetch(&partition.control[home]);
    prefetch(&partition.slots[home]);
  }
  for (const Addition& addition : additions) addOne(partition, addition);
}

// Linear probing: a search ends at its key or at the first free slot, where
// a new key goes. The caller has made room for it.
//
// A new entry is written whole, never read back: its line is seldom in the
// cache yet, and a read of what was just written in parts waits for it.
void AddressTable::addOne(Partition& partition, const Addition& addition) {
  const std::size_t capacity = partition.slots.size();
  const std::uint8_t fingerprint = fingerprintOf(addition.hash);
  for (std::size_t start = homeOf(addition.hash, capacity);; start = nextGroup(start, capacity)) {
    const ControlGroup group(partition.control.data() + start);
    const unsigned free = group.matching(kControlFree);
    // The key is in one of the slots before the first free one, if at all.
    const unsigned before = free != 0 ? (free & (0u - free)) - 1 : 0xffff;
    for (unsigned found = group.matching(fingerprint) & before; found != 0; found &= found - 1) {
      Entry& entry = partition.slots[start + std::countr_zero(found)];
      if (holds(entry, addition)) {
        partition.probes += std::countr_zero(found) + 1;
        if (!PackedCounts::tryAdd(entry.counts, addition.bytes)) {
          addSpilled(partition, entry, addition.bytes);
        }
        return;
      }
    }
    if (free != 0) {
      const std::size_t index = start + std::countr_zero(free);
      partition.probes += std::countr_zero(free) + 1;
      const AddressKey& key = addition.key;
      const std::uint64_t high =
          key.kind() == AddressKey::longText ? keepText(partition, addition.text) : key.high();
      partition.slots[index] =
          Entry{{key.low(), high}, countsOfNew(partition, key.tag, addition.bytes)};
      partition.control[index] = fingerprint;
      ++partition.used;
      return;
    }
    partition.probes += ControlGroup::kSize;
  }
}

std::uint64_t AddressTable::countsOfNew(Partition& partition, std::uint8_t tag,
                                        std::uint64_t bytes) {
  std::uint64_t counts;
  if (PackedCounts::tryStart(tag, bytes, counts)) return counts;
  return spill(partition, tag, AddressCounts{bytes, 1});
}

void AddressTable::addSpilled(Partition& partition, Entry& entry, std::uint64_t bytes) {
  if (!PackedCounts::isSpilled(entry.counts)) {
    entry.counts = spill(partition, entry.tag(), PackedCounts::unpack(entry.counts));
  }
  AddressCounts& tally = partition.spilled[PackedCounts::spillIndex(entry.counts)];
  tally.bytes += bytes;
  ++tally.requests;
}

std::uint64_t AddressTable::spill(Partition& partition, std::uint8_t tag,
                                  const AddressCounts& tally) {
  partition.spilled.push_back(tally);
  return PackedCounts::spilledTo(tag, partition.spilled.size() - 1);
}

bool AddressTable::holds(const Entry& entry, const Addition& addition) {
  const AddressKey& key = addition.key;
  if (entry.tag() != key.tag || entry.key[0] != key.low()) return false;
  if (key.kind() != AddressKey::longText) return entry.key[1] == key.high();
  const AddressKey held = entry.addressKey();
  return sameText(held.textView(), addition.text);
}

std::size_t AddressTable::freeSlotFor(const Partition& partition, std::uint64_t hash) {
  const std::size_t capacity = partition.slots.size();
  for (std::size_t start = homeOf(hash, capacity);; start = nextGroup(start, capacity)) {
    const unsigned free = ControlGroup(partition.control.data() + start).matching(kControlFree);
    if (free != 0) return start + std::countr_zero(free);
  }
}

std::uint64_t AddressTable::keepText(Partition& partition, std::string_view text) {
  const std::uint64_t length = text.size();
  const std::size_t needed = sizeof length + text.size();
  if (partition.textRoom < needed) {
    const std::size_t size = std::max(kTextChunk, needed);
    partition.texts.push_back(std::make_unique<char[]>(size));
    partition.textNext = partition.texts.back().get();
    partition.textRoom = size;
  }
  char* kept = partition.textNext;
  std::memcpy(kept, &length, sizeof length);
  std::memcpy(kept + sizeof length, text.data(), text.size());
  // Keep the next text's length word aligned.
  const std::size_t taken = std::min(partition.textRoom, (needed + 7) / 8 * 8);
  partition.textNext += taken;
  partition.textRoom -= taken;
  return reinterpret_cast<std::uintptr_t>(kept);
}

// The slots grow where they are, so that growing touches no fresh memory
// but the added slots: the entries are set aside, the old slots cleared, and
// the entries placed anew. Taken in the order of their slots, the entries go
// to the new slots in nearly the same order, since a key's home keeps its
// place relative to the others whatever the capacity.
void AddressTable::grow(Partition& partition) {
  const std::size_t oldCapacity = partition.slots.size();
  // Under a cgroup's memory limit, a growth past it would have the kernel
  // kill the run without a word: refused here, as an allocation that
  // failed, the run ends with its message. (The entries set aside take a
  // partition's worth, a 64th of the table, which the limit's room holds.)
  const std::size_t added = grownCapacity(oldCapacity) - oldCapacity;
  if (!memoryLimitAllows(added * (sizeof(Entry) + 1))) {
    throw std::bad_alloc();
  }
  std::lock_guard lock(asideMutex_);
  if (aside_.size() < partition.used) {
    aside_.grow(std::max(partition.used, grownCapacity(aside_.size())));
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (inUse(partition.control[i])) aside_[kept++] = partition.slots[i];
  }
  makeSlots(partition, grownCapacity(oldCapacity));
  for (std::size_t k = 0; k < kept; ++k) {
    const std::uint64_t hash = placementHash(aside_[k].addressKey());
    const std::size_t index = freeSlotFor(partition, hash);
    partition.slots[index] = aside_[k];
    partition.control[index] = fingerprintOf(hash);
  }
}

template <typename CountOf>
std::size_t AddressTable::total(CountOf countOf) const {
  std::size_t sum = 0;
  for (const Partition& partition : partitions_) {
    std::lock_guard lock(partition.mutex);
    sum += countOf(partition);
  }
  return sum;
}

std::size_t AddressTable::size() const {
  return total([](const Partition& partition) { return partition.used; });
}
std::size_t AddressTable::capacity() const {
  return total([](const Partition& partition) { return partition.slots.size(); });
}
std::uint64_t AddressTable::probes() const {
  return total([](const Partition& partition) { return partition.probes; });
}

std::span<AddressTable::Entry> AddressTable::takeEntries(std::size_t p) {
  Partition& partition = partitions_[p];
  std::lock_guard lock(partition.mutex);
  std::size_t packed = 0;
  for (std::size_t i = 0; i < partition.slots.size(); ++i) {
    if (inUse(partition.control[i])) partition.slots[packed++] = partition.slots[i];
  }
  return {partition.slots.data(), packed};
}

AddressCounts AddressTable::countsOf(std::size_t p, const Entry& entry) const {
  return PackedCounts::isSpilled(entry.counts)
             ? partitions_[p].spilled[PackedCounts::spillIndex(entry.counts)]
             : PackedCounts::unpack(entry.counts);
}

}  // namespace geotally
