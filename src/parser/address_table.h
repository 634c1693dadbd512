#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parser/address_key.h"
#include "parser/packed_counts.h"
#include "support/keyed_hash.h"
#include "support/page_array.h"

namespace geotally {

// Client address text to its bytes and requests, for the whole run: each
// distinct text is held once, in one entry of 24 bytes that holds its key
// and its counts, so that finding it costs a visit to that entry and one
// to the control bytes beside it (below).
//
// The table is cut into partitions by hash. Each partition is an open
// addressing table of its own with its own lock, so that several threads
// add at once, each taking a partition in turn for a group of additions,
// and no table is ever merged into another. The hash takes a secret chosen
// at random for each table.
//
// Beside its entries a partition keeps a control byte for each slot: free,
// or seven bits of the hash of the key in it. A search reads the control
// bytes of sixteen slots at once and visits only the entries whose bits
// match, so the run of slots it passes on its way costs a cache line for
// sixty-four of them rather than one for two.
class AddressTable {
 public:
  struct Entry {
    std::uint64_t key[2];  // AddressKey::words
    // The key's tag in the low byte, the counts above it: see PackedCounts.
    std::uint64_t counts;

    std::uint8_t tag() const { return PackedCounts::tagOf(counts); }
    AddressKey addressKey() const { return AddressKey{{key[0], key[1]}, tag()}; }
    AddressKey::Kind kind() const { return addressKey().kind(); }
    // Once tallying is over: makes the entry hold number in place of its
    // key, keeping its counts.
    void holdNumber(const AddressNumber& number) {
      const AddressKey numberKey = AddressKey::ofNumber(number);
      key[0] = numberKey.low();
      key[1] = numberKey.high();
      counts = PackedCounts::retagged(counts, numberKey.tag);
    }
    // The number held by an entry of kind ipv6, ipv4Number or ipv6Number.
    Uint128 number() const { return addressKey().number(); }
  };
  static_assert(sizeof(Entry) == 24);

  // What one counted record adds.
  struct Addition {
    AddressKey key;
    std::string_view text;  // the record's own text, for long-text keys
    std::uint64_t hash;
    std::uint64_t bytes;
  };

  static constexpr unsigned kPartitionBits = 6;
  static constexpr std::size_t kPartitionCount = std::size_t{1} << kPartitionBits;

  AddressTable() : AddressTable(KeyedHash::random()) {}
  explicit AddressTable(const KeyedHash& hash);

  const KeyedHash& hash() const { return hash_; }

  Addition addition(std::string_view text, std::uint64_t bytes) const {
    const AddressKey key = AddressKey::of(text, hash_);
    return Addition{key, text, placementHash(key), bytes};
  }
  // The same for a text its caller has read: usualIpv6 is what
  // parseUsualIpv6 gives for it.
  Addition addition(std::string_view text, const std::optional<Uint128>& usualIpv6,
                    std::uint64_t bytes) const {
    const AddressKey key = AddressKey::of(text, hash_, usualIpv6);
    return Addition{key, text, placementHash(key), bytes};
  }
  static std::size_t partitionOf(std::uint64_t hash) { return hash >> (64 - kPartitionBits); }

  // Adds additions that all belong to partition p. The try form gives up at
  // once, adding nothing, while another thread holds the partition.
  bool tryAddAll(std::size_t p, std::span<const Addition> additions);
  void addAll(std::size_t p, std::span<const Addition> additions);
  // One addition, for callers on one thread.
  void add(std::string_view text, std::uint64_t bytes);

  // Keeps every other thread out of partition p while the lock lives, as a
  // growing partition does: for tests of what waits for a partition.
  std::unique_lock<std::mutex> holdPartition(std::size_t p) {
    return std::unique_lock(partitions_[p].mutex);
  }

  std::size_t size() const;
  // Slots in all partitions, used or free.
  std::size_t capacity() const;
  // Slots visited by every search so far, the one that ends each search
  // included: about the number of searches while keys scatter well.
  std::uint64_t probes() const;

  // Once nothing is added any more: the entries of partition p, moved to
  // the front of its slots, for the caller to read, reorder and rewrite.
  // Adding to the partition afterwards is not allowed.
  std::span<Entry> takeEntries(std::size_t p);
  // The counts of an entry taken from partition p.
  AddressTally tallyOf(std::size_t p, const Entry& entry) const;

 private:
  struct Partition {
    mutable std::mutex mutex;
    PageArray<Entry> slots;
    // One byte for each slot (see controlFree and fingerprintOf), and after
    // them a group's worth of controlEnd.
    PageArray<std::uint8_t> control;
    std::size_t used = 0;
    std::size_t limit = 0;  // grows before used passes this
    std::uint64_t probes = 0;
    // Long texts: eight bytes of length, then the text.
    std::vector<std::unique_ptr<char[]>> texts;
    char* textNext = nullptr;  // the free room at the end of texts.back()
    std::size_t textRoom = 0;
    // Counts that outgrew their entries, which say where they are here.
    std::vector<AddressTally> spilled;
  };

  std::uint64_t placementHash(const AddressKey& key) const {
    // A long text's key is its hash already.
    return key.kind() == AddressKey::longText ? key.low() : hash_.words(key.low(), key.high(), key.tag);
  }
  // Control bytes: a slot in use holds the fingerprint of its key's hash,
  // which is never either of these.
  static constexpr std::uint8_t kControlFree = 0;
  static constexpr std::uint8_t kControlEnd = 1;  // past the last slot
  static std::uint8_t fingerprintOf(std::uint64_t hash) {
    return static_cast<std::uint8_t>(0x80 | (hash & 0x7f));
  }
  static bool inUse(std::uint8_t control) { return (control & 0x80) != 0; }
  static std::size_t homeOf(std::uint64_t hash, std::size_t capacity) {
    return static_cast<std::size_t>(
        static_cast<unsigned __int128>(hash << kPartitionBits) * capacity >> 64);
  }

  // The sum of countOf(partition) over the partitions, each read under its
  // lock.
  template <typename CountOf>
  std::size_t total(CountOf countOf) const;
  void addLocked(Partition& partition, std::span<const Addition> additions);
  void addOne(Partition& partition, const Addition& addition);
  static std::uint64_t countsOfNew(Partition& partition, std::uint8_t tag, std::uint64_t bytes);
  static void addSpilled(Partition& partition, Entry& entry, std::uint64_t bytes);
  // Keeps tally in full in the partition; gives the word that says where.
  static std::uint64_t spill(Partition& partition, std::uint8_t tag, const AddressTally& tally);
  static bool holds(const Entry& entry, const Addition& addition);
  // The slot a new key of this hash goes to: the first free one from its
  // home on.
  static std::size_t freeSlotFor(const Partition& partition, std::uint64_t hash);
  static void makeSlots(Partition& partition, std::size_t capacity);
  std::uint64_t keepText(Partition& partition, std::string_view text);
  void grow(Partition& partition);

  KeyedHash hash_;
  std::array<Partition, kPartitionCount> partitions_;
  // Where a growing partition sets its entries aside; kept from growth to
  // growth, so that its pages are made once.
  std::mutex asideMutex_;
  PageArray<Entry> aside_;
};

}  // namespace geotally
