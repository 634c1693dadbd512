#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/address_key.h"
#include "parser/packed_counts.h"
#include "parser/slot_table.h"
#include "support/keyed_hash.h"
#include "support/page_array.h"

namespace geotally {

// Client address text to its bytes and requests, for the whole run: each
// distinct text is held once, in one entry that holds its key and its
// counts, so that finding it costs a visit to that entry and one to the
// control bytes beside it (see SlotTable). A wide log holds millions of
// entries, and every byte of them is memory touched and moved: dotted quads
// take 12 bytes, in a table of their own; every other key 24.
//
// The table is cut into partitions by hash. Each partition is a pair of
// open addressing tables of its own with its own lock, so that several
// threads add at once, each taking a partition in turn for a group of
// additions, and no table is ever merged into another. The hash takes a
// secret chosen at random for each table.
class AddressTable {
 public:
  // The entry of any key but a dotted quad's.
  struct Entry {
    // AddressKey::words, but for a long text's key, whose second word says
    // where the table keeps the text (see keepText and textView).
    std::uint64_t key[2];
    // The key's tag in the low byte, the counts above it: see PackedCounts.
    std::uint64_t counts;

    std::uint8_t tag() const { return PackedCounts::tagOf(counts); }
    AddressKey addressKey() const { return AddressKey{{key[0], key[1]}, tag()}; }
    AddressKey::Kind kind() const { return addressKey().kind(); }
    // The text of an entry of a short or a long text. A short text lies in
    // the entry itself: only an entry that stays has a view of it.
    std::string_view textView() const&;
    std::string_view textView() const&& = delete;
    // The text the entry stands for, whatever its kind.
    std::string text() const;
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

  // The entry of a dotted quad in its usual form: its number and its
  // counts, as in Entry, in three words of 32 bits, so that it takes 12
  // bytes.
  struct Ipv4Entry {
    std::uint32_t words[3];

    static Ipv4Entry of(std::uint32_t address, std::uint64_t counts) {
      return Ipv4Entry{
          {address, static_cast<std::uint32_t>(counts), static_cast<std::uint32_t>(counts >> 32)}};
    }
    std::uint32_t address() const { return words[0]; }
    std::uint64_t counts() const { return words[1] | std::uint64_t{words[2]} << 32; }
    void setCounts(std::uint64_t counts) { *this = of(address(), counts); }
    Uint128 number() const { return address(); }
    std::string text() const;
  };
  static_assert(sizeof(Ipv4Entry) == 12);

  // What one counted record adds.
  struct Addition {
    AddressKey key;
    // The record's own text, borrowed from the batch of records being
    // counted, so valid only until the batch is done. A long text's key
    // needs it (borrowsText), to be compared with the texts kept and copied
    // when new; so such an addition is added within its batch, never held
    // back past it.
    std::string_view text;
    std::uint64_t hash;
    std::uint64_t bytes;

    bool borrowsText() const { return key.kind() == AddressKey::longText; }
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

  // The entries of one partition.
  struct Taken {
    std::span<Ipv4Entry> dottedQuads;
    std::span<Entry> others;
    std::size_t size() const { return dottedQuads.size() + others.size(); }
  };
  // Once nothing is added any more: the entries of partition p, moved to
  // the front of its slots, for the caller to read, reorder and rewrite.
  // Adding to the partition afterwards is not allowed.
  Taken takeEntries(std::size_t p);
  // The counts of an entry taken from partition p.
  AddressCounts countsOf(std::size_t p, const Entry& entry) const;
  AddressCounts countsOf(std::size_t p, const Ipv4Entry& entry) const;

 private:
  struct Partition {
    mutable std::mutex mutex;
    SlotTable<Ipv4Entry, kPartitionBits> dottedQuads;
    SlotTable<Entry, kPartitionBits> others;
    std::uint64_t probes = 0;
    // Long texts: eight bytes of length, then the text.
    std::vector<std::unique_ptr<char[]>> texts;
    char* textNext = nullptr;  // the free room at the end of texts.back()
    std::size_t textRoom = 0;
    // Counts that outgrew their entries, which say where they are here.
    std::vector<AddressCounts> spilled;
  };

  std::uint64_t placementHash(const AddressKey& key) const {
    // A long text's key is its hash already.
    return key.kind() == AddressKey::longText ? key.low()
                                              : hash_.words(key.low(), key.high(), key.tag);
  }

  // The sum of countOf(partition) over the partitions, each read under its
  // lock.
  template <typename CountOf>
  std::size_t total(CountOf countOf) const;
  void addLocked(Partition& partition, std::span<const Addition> additions);
  void makeRoom(Partition& partition, std::span<const Addition> additions);
  void addOne(Partition& partition, const Addition& addition);
  void addDottedQuad(Partition& partition, const Addition& addition);
  // Adds bytes to the counts in word, spilling them when they outgrow it.
  static void addTo(Partition& partition, std::uint64_t& counts, std::uint64_t bytes);
  static std::uint64_t countsOfNew(Partition& partition, std::uint8_t tag, std::uint64_t bytes);
  // Keeps counts in full in the partition; gives the word that says where.
  static std::uint64_t spill(Partition& partition, std::uint8_t tag, const AddressCounts& counts);
  static AddressCounts countsIn(const Partition& partition, std::uint64_t counts);
  static bool holds(const Entry& entry, const Addition& addition);
  std::uint64_t keepText(Partition& partition, std::string_view text);
  template <typename Slot>
  void grow(SlotTable<Slot, kPartitionBits>& table, PageArray<Slot>& aside);

  KeyedHash hash_;
  std::array<Partition, kPartitionCount> partitions_;
  // Where a growing partition sets its entries aside; kept from growth to
  // growth, so that its pages are made once.
  std::mutex asideMutex_;
  PageArray<Ipv4Entry> dottedQuadsAside_;
  PageArray<Entry> othersAside_;
};

}  // namespace geotally
