#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "tally/tally_entry.h"

namespace geotally {

// One part of a run's own entries (a partition of the table its parse
// workers counted into), in key order, as a source of the run's totals.
// No two parts of a run share a key, so the parts need no merge with each
// other: only with saved tallies, or to be saved in one order.
class TablePart : public EntrySource {
 public:
  // How many entries the section holds.
  virtual std::size_t size(TallySection section) const = 0;
  // Where ranges of about as many of the section's entries each start,
  // after the first: up to parts - 1 keys, in increasing order, of a
  // section of numbers.
  virtual std::vector<TallyEntry> rangeStarts(TallySection section, std::size_t parts) const = 0;
  // The entries with keys in [from, to) alone, from the first: from the
  // least key without from, to the last without to.
  virtual std::unique_ptr<TablePart> between(const std::optional<TallyEntry>& from,
                                             const std::optional<TallyEntry>& to) const = 0;
};

using TableParts = std::vector<std::unique_ptr<TablePart>>;

}  // namespace geotally
