#include "parser/address_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <type_traits>

#include "geodb/address.h"
#include "support/memory_limit.h"
#include "support/same_text.h"

namespace geotally {
namespace {

// Partitions start at different sizes, so that they grow at different
// times: at any moment their fill spreads evenly over the range between
// one growth and the next, and so does the memory per entry.
//
// They start large, 10 MiB for all of them, so that a log of a few hundred
// thousand addresses never makes them grow: each growth rebuilds its
// table, and other threads must do without the partition meanwhile. Most
// servers' clients are mostly dotted quads.
std::size_t initialDottedQuads(std::size_t p) { return 4096 + 64 * p; }
std::size_t initialOthers(std::size_t p) { return 2048 + 32 * p; }

// Growing by a third, rather than doubling, keeps the memory per entry
// within 1.07 and 1.42 times an entry and its control byte, 1.24 times on
// average. (By a quarter would save 3% more and move every entry once
// more, by half cost 6% more.) So full a table would be slow to search
// slot by slot; sixteen control bytes at a time, it is not.
std::size_t grownCapacity(std::size_t capacity) { return capacity + capacity / 3; }

constexpr std::size_t kTextChunk = 64 * 1024;

}  // namespace

std::string_view AddressTable::Entry::textView() const& {
  const AddressKey held = addressKey();
  if (held.kind() == AddressKey::shortText) {
    return {reinterpret_cast<const char*>(key),
            static_cast<std::size_t>(held.tag >> AddressKey::kKindBits)};
  }
  assert(held.kind() == AddressKey::longText);
  // Where keepText put it.
  const char* kept = reinterpret_cast<const char*>(key[1]);
  std::uint64_t length;
  std::memcpy(&length, kept, sizeof length);
  return {kept + sizeof length, length};
}

std::string AddressTable::Entry::text() const {
  return addressKey().isText() ? std::string(textView()) : addressKey().text();
}

std::string AddressTable::Ipv4Entry::text() const {
  char usual[kMaxAddressText];
  return std::string(usual, formatIpv4(address(), usual));
}

AddressTable::AddressTable(const KeyedHash& hash) : hash_(hash) {
  for (std::size_t p = 0; p < kPartitionCount; ++p) {
    partitions_[p].dottedQuads.make(initialDottedQuads(p));
    partitions_[p].others.make(initialOthers(p));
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

// The control bytes at the homes of a group, and the home slots, are
// fetched ahead, so that their cache misses overlap instead of following
// one another.
void AddressTable::addLocked(Partition& partition, std::span<const Addition> additions) {
  makeRoom(partition, additions);
  for (const Addition& addition : additions) {
    if (addition.key.kind() == AddressKey::ipv4) {
      partition.dottedQuads.prefetchHome(addition.hash);
    } else {
      partition.others.prefetchHome(addition.hash);
    }
  }
  for (const Addition& addition : additions) {
    if (addition.key.kind() == AddressKey::ipv4) {
      addDottedQuad(partition, addition);
    } else {
      addOne(partition, addition);
    }
  }
}

// Grows the partition's tables until every addition would find room.
void AddressTable::makeRoom(Partition& partition, std::span<const Addition> additions) {
  const std::size_t dottedQuads = static_cast<std::size_t>(std::count_if(
      additions.begin(), additions.end(),
      [](const Addition& addition) { return addition.key.kind() == AddressKey::ipv4; }));
  while (partition.dottedQuads.wouldOverfill(dottedQuads)) {
    grow(partition.dottedQuads, dottedQuadsAside_);
  }
  while (partition.others.wouldOverfill(additions.size() - dottedQuads)) {
    grow(partition.others, othersAside_);
  }
}

// A search ends at its key or at the first free slot, where a new key goes.
// The caller has made room for it.
void AddressTable::addDottedQuad(Partition& partition, const Addition& addition) {
  const auto address = static_cast<std::uint32_t>(addition.key.low());
  const auto holds = [address](const Ipv4Entry& entry) { return entry.address() == address; };
  const auto [index, found] = partition.dottedQuads.find(addition.hash, holds, partition.probes);
  if (found) {
    Ipv4Entry& entry = partition.dottedQuads[index];
    std::uint64_t counts = entry.counts();
    addTo(partition, counts, addition.bytes);
    entry.setCounts(counts);
    return;
  }
  partition.dottedQuads.put(
      index, addition.hash,
      Ipv4Entry::of(address, countsOfNew(partition, AddressKey::ipv4, addition.bytes)));
}

void AddressTable::addOne(Partition& partition, const Addition& addition) {
  const auto holdsKey = [&addition](const Entry& entry) { return holds(entry, addition); };
  const auto [index, found] = partition.others.find(addition.hash, holdsKey, partition.probes);
  if (found) {
    addTo(partition, partition.others[index].counts, addition.bytes);
    return;
  }
  const AddressKey& key = addition.key;
  const std::uint64_t high =
      addition.borrowsText() ? keepText(partition, addition.text) : key.high();
  partition.others.put(index, addition.hash,
                       Entry{{key.low(), high}, countsOfNew(partition, key.tag, addition.bytes)});
}

void AddressTable::addTo(Partition& partition, std::uint64_t& counts, std::uint64_t bytes) {
  if (PackedCounts::tryAdd(counts, bytes)) return;
  if (!PackedCounts::isSpilled(counts)) {
    counts = spill(partition, PackedCounts::tagOf(counts), PackedCounts::unpack(counts));
  }
  AddressCounts& full = partition.spilled[PackedCounts::spillIndex(counts)];
  full.bytes += bytes;
  ++full.requests;
}

std::uint64_t AddressTable::countsOfNew(Partition& partition, std::uint8_t tag,
                                        std::uint64_t bytes) {
  std::uint64_t counts;
  if (PackedCounts::tryStart(tag, bytes, counts)) return counts;
  return spill(partition, tag, AddressCounts{bytes, 1});
}

std::uint64_t AddressTable::spill(Partition& partition, std::uint8_t tag,
                                  const AddressCounts& counts) {
  partition.spilled.push_back(counts);
  return PackedCounts::spilledTo(tag, partition.spilled.size() - 1);
}

bool AddressTable::holds(const Entry& entry, const Addition& addition) {
  const AddressKey& key = addition.key;
  if (entry.tag() != key.tag || entry.key[0] != key.low()) return false;
  if (!addition.borrowsText()) return entry.key[1] == key.high();
  return sameText(entry.textView(), addition.text);
}

// Copies text to where the partition keeps long texts; gives the word that
// says where, for the text's entry.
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

template <typename Slot>
void AddressTable::grow(SlotTable<Slot, kPartitionBits>& table, PageArray<Slot>& aside) {
  // Under a cgroup's memory limit, a growth past it would have the kernel
  // kill the run without a word: refused here, as an allocation that
  // failed, the run ends with its message. (The entries set aside take a
  // table's worth, less than a 64th of the whole, which the limit's room
  // holds.)
  const std::size_t capacity = grownCapacity(table.capacity());
  if (!memoryLimitAllows((capacity - table.capacity()) * (sizeof(Slot) + 1))) {
    throw std::bad_alloc();
  }
  std::lock_guard lock(asideMutex_);
  table.grow(capacity, aside, [this](const Slot& slot) {
    if constexpr (std::is_same_v<Slot, Ipv4Entry>) {
      return placementHash(AddressKey{{slot.address(), 0}, AddressKey::ipv4});
    } else {
      return placementHash(slot.addressKey());
    }
  });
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
  return total([](const Partition& partition) {
    return partition.dottedQuads.used() + partition.others.used();
  });
}
std::size_t AddressTable::capacity() const {
  return total([](const Partition& partition) {
    return partition.dottedQuads.capacity() + partition.others.capacity();
  });
}
std::uint64_t AddressTable::probes() const {
  return total([](const Partition& partition) { return partition.probes; });
}

AddressTable::Taken AddressTable::takeEntries(std::size_t p) {
  Partition& partition = partitions_[p];
  std::lock_guard lock(partition.mutex);
  return Taken{partition.dottedQuads.takeEntries(), partition.others.takeEntries()};
}

AddressCounts AddressTable::countsIn(const Partition& partition, std::uint64_t counts) {
  return PackedCounts::isSpilled(counts) ? partition.spilled[PackedCounts::spillIndex(counts)]
                                         : PackedCounts::unpack(counts);
}

AddressCounts AddressTable::countsOf(std::size_t p, const Entry& entry) const {
  return countsIn(partitions_[p], entry.counts);
}

AddressCounts AddressTable::countsOf(std::size_t p, const Ipv4Entry& entry) const {
  return countsIn(partitions_[p], entry.counts());
}

}  // namespace geotally
