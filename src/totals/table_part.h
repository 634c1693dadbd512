#pragma once

#include <cstddef>
#include <memory>
#include <span>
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
  // The part cut into ranges that start at starts, in increasing order, the
  // first the least key: a part for each range, of its entries alone, from
  // the first. Not read yet itself.
  virtual std::vector<std::unique_ptr<TablePart>> split(
      std::span<const TallyEntry> starts) const = 0;
};

using TableParts = std::vector<std::unique_ptr<TablePart>>;

}  // namespace geotally
