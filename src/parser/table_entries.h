#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "parser/address_table.h"
#include "tally/tally_entry.h"
#include "totals/table_part.h"

namespace geotally {

// The entries of one partition of an address table, in key order, as a
// part of the run's own entries for its totals.
class TableEntries : public TablePart {
 public:
  Result<bool> next(TallyEntry& entry) override;

  std::size_t size(TallySection section) const override;
  std::vector<TallyEntry> rangeStarts(TallySection section, std::size_t parts) const override;
  TableParts split(std::span<const TallyEntry> starts) const override;

 private:
  friend TableParts takeTableEntries(AddressTable& table, std::size_t threads);
  TableEntries(const AddressTable& table, std::size_t partition,
               std::span<AddressTable::Ipv4Entry> ipv4, std::span<AddressTable::Entry> ipv6,
               std::span<AddressTable::Entry> texts)
      : table_(table), partition_(partition), ipv4_(ipv4), ipv6_(ipv6), texts_(texts) {}

  // What visit gives for the entries of a section, in the section's own
  // type of entry.
  template <typename Visit>
  auto withSection(TallySection section, Visit visit) const {
    using Ipv4Span = std::span<const AddressTable::Ipv4Entry>;
    using Span = std::span<const AddressTable::Entry>;
    switch (section) {
      case TallySection::ipv4:
        return visit(Ipv4Span(ipv4_));
      case TallySection::ipv6:
        return visit(Span(ipv6_));
      default:
        return visit(Span(texts_));
    }
  }

  const AddressTable& table_;
  std::size_t partition_;
  std::span<AddressTable::Ipv4Entry> ipv4_;
  std::span<AddressTable::Entry> ipv6_;
  std::span<AddressTable::Entry> texts_;
  TallySection section_ = TallySection::ipv4;
  std::size_t next_ = 0;
};

// Takes every partition's entries from a table that nothing adds to any
// more, and sorts each partition in key order, on up to `threads` threads.
// The table must outlive the parts.
TableParts takeTableEntries(AddressTable& table, std::size_t threads);

}  // namespace geotally
