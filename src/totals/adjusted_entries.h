#pragma once

#include <cstdint>
#include <vector>

#include "tally/address_ranges.h"
#include "tally/tally_entry.h"
#include "tally/tally_settings.h"

namespace geotally {

// What a run does to a source's entries before it adds them up: leaves out
// those of the clients it excludes, and counts IPv6 clients by networks.
struct SourceAdjustment {
  const AddressRanges* leftOut = nullptr;  // none: nothing left out
  unsigned ipv6Prefix = TallySettings::kWholeAddress;

  bool any() const { return leftOut != nullptr || ipv6Prefix < TallySettings::kWholeAddress; }
};

// The adjustments of a run's sources: the same for every part of its own
// table, one for each tally it adds.
struct SourceAdjustments {
  SourceAdjustment table;
  std::vector<SourceAdjustment> tallies;
};

// A source's entries as the adjustment makes them, still in key order, each
// key once: the entries left out passed over, and the IPv6 keys cut to
// their networks (ipv6NetworkKey), whose neighbours of one network are
// added up into one entry, since cutting keeps the keys' order.
class AdjustedEntries : public EntrySource {
 public:
  // The source stays the caller's and must outlive this.
  AdjustedEntries(EntrySource& source, SourceAdjustment adjustment)
      : source_(source), adjustment_(adjustment) {}

  Result<bool> next(TallyEntry& entry) override;

  // The requests of the entries left out so far.
  std::uint64_t requestsLeftOut() const { return requestsLeftOut_; }

 private:
  // The source's next entry that is not left out, its key cut.
  Result<bool> readOn(TallyEntry& entry);

  EntrySource& source_;
  const SourceAdjustment adjustment_;
  // The entry read past the last one given: a text stays valid there, since
  // the source has not moved on since.
  TallyEntry ahead_;
  bool hasAhead_ = false;
  bool ended_ = false;
  std::uint64_t requestsLeftOut_ = 0;
};

}  // namespace geotally
