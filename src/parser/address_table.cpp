#include "parser/address_table.h"

#include <algorithm>
#include <cstring>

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

// Growing by half, rather than doubling, keeps the memory per entry within
// 32 / 0.85 = 38 and 1.5 times that, about 45 on average.
std::size_t grownCapacity(std::size_t capacity) { return capacity + capacity / 2; }
std::size_t limitFor(std::size_t capacity) { return capacity * 17 / 20; }

constexpr std::size_t textChunk = 64 * 1024;

}  // namespace

AddressTable::AddressTable(const KeyedHash& hash) : hash_(hash) {
  for (std::size_t p = 0; p < partitionCount; ++p) {
    partitions_[p].slots = PageArray<Entry>(initialCapacity(p));
    partitions_[p].limit = limitFor(initialCapacity(p));
  }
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

// The home slots of a group are fetched ahead, so that their cache misses
// overlap instead of following one another; and the line after each home
// too: when a partition is nearly full, a search for a new key passes half
// a dozen slots, two to a line.
void AddressTable::addLocked(Partition& partition, std::span<const Addition> additions) {
  if (partition.used + additions.size() >= partition.limit) {
    while (partition.used + additions.size() >= partition.limit) grow(partition);
  }
  const std::size_t capacity = partition.slots.size();
  for (const Addition& addition : additions) {
    const std::size_t home = homeOf(addition.hash, capacity);
    __builtin_prefetch(&partition.slots[home]);
    if (home + 2 < capacity) __builtin_prefetch(&partition.slots[home + 2]);
  }
  for (const Addition& addition : additions) {
    Entry& entry = entryFor(partition, addition);
    entry.bytes += addition.bytes;
    entry.meta += std::uint64_t{1} << 8;
  }
}

// Linear probing: a search ends at its key or at the first free slot, where
// a new key goes. The caller has made room for it.
AddressTable::Entry& AddressTable::entryFor(Partition& partition, const Addition& addition) {
  const std::size_t capacity = partition.slots.size();
  Entry* const slots = partition.slots.data();
  const AddressKey& key = addition.key;
  const bool longText = key.kind() == AddressKey::longText;
  std::size_t index = homeOf(addition.hash, capacity);
  for (;;) {
    ++partition.probes;
    Entry& entry = slots[index];
    if (entry.meta == 0) {
      entry.key[0] = key.low();
      entry.key[1] = longText ? keepText(partition, addition.text) : key.high();
      entry.meta = key.tag;
      ++partition.used;
      return entry;
    }
    if (entry.tag() == key.tag && entry.key[0] == key.low() &&
        (longText ? sameText(entry.addressKey().textView(), addition.text)
                  : entry.key[1] == key.high())) {
      return entry;
    }
    if (++index == capacity) index = 0;
  }
}

std::uint64_t AddressTable::keepText(Partition& partition, std::string_view text) {
  const std::uint64_t length = text.size();
  const std::size_t needed = sizeof length + text.size();
  if (partition.textRoom < needed) {
    const std::size_t size = std::max(textChunk, needed);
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
  std::lock_guard lock(asideMutex_);
  if (aside_.size() < partition.used) {
    aside_.grow(std::max(partition.used, grownCapacity(aside_.size())));
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (partition.slots[i].meta != 0) aside_[kept++] = partition.slots[i];
  }
  partition.slots.grow(grownCapacity(oldCapacity));
  std::memset(partition.slots.data(), 0, oldCapacity * sizeof(Entry));
  const std::size_t capacity = partition.slots.size();
  for (std::size_t k = 0; k < kept; ++k) {
    std::size_t index = homeOf(placementHash(aside_[k].addressKey()), capacity);
    while (partition.slots[index].meta != 0) {
      if (++index == capacity) index = 0;
    }
    partition.slots[index] = aside_[k];
  }
  partition.limit = limitFor(capacity);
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
    if (partition.slots[i].meta != 0) partition.slots[packed++] = partition.slots[i];
  }
  return {partition.slots.data(), packed};
}

}  // namespace geotally
