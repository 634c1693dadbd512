#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "parser/address_table.h"
#include "tally/tally_entry.h"

namespace geotally {

// The entries of one partition of an address table, in the order of a
// tally, as a source for a merge: a run's own counts beside saved tallies.
class TableEntries : public EntrySource {
 public:
  Result<bool> next(TallyEntry& entry) override;

  // The same entries, from the first again, for a second reading.
  std::unique_ptr<TableEntries> fromStart() const {
    return std::unique_ptr<TableEntries>(
        new TableEntries(table_, partition_, sections_[0], sections_[1], sections_[2]));
  }
  // The entries with keys in [from, to) alone, from the first: from the
  // least key without from, to the last without to. Found by binary search.
  std::unique_ptr<TableEntries> between(const std::optional<TallyEntry>& from,
                                        const std::optional<TallyEntry>& to) const;

  // How many entries the section of numbers holds, and up to parts - 1 of
  // their keys, in increasing order, that split them into parts of about as
  // many entries each.
  std::size_t size(TallySection section) const;
  std::vector<TallyEntry> splitKeys(TallySection section, std::size_t parts) const;

 private:
  friend std::vector<std::unique_ptr<TableEntries>> takeTableEntries(AddressTable& table,
                                                                     std::size_t threads);
  TableEntries(const AddressTable& table, std::size_t partition,
               std::span<AddressTable::Entry> ipv4, std::span<AddressTable::Entry> ipv6,
               std::span<AddressTable::Entry> texts)
      : table_(table), partition_(partition), sections_{ipv4, ipv6, texts} {}

  const AddressTable& table_;
  std::size_t partition_;
  std::span<AddressTable::Entry> sections_[3];
  std::size_t section_ = 0;
  std::size_t next_ = 0;
};

// Takes every partition's entries from a table that nothing adds to any
// more, and sorts each partition for its tally, on up to `threads` threads.
// The table must outlive the sources.
std::vector<std::unique_ptr<TableEntries>> takeTableEntries(AddressTable& table,
                                                            std::size_t threads);

}  // namespace geotally
