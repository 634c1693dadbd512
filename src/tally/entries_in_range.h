#pragma once

#include <optional>

#include "tally/tally_entry.h"

namespace geotally {

// The entries of a source whose keys lie in [from, to): those before from
// are read and passed over, and the source ends at the first entry at or
// past to. No bound leaves that side open.
class EntriesInRange : public EntrySource {
 public:
  // The source stays the caller's and must outlive this.
  EntriesInRange(EntrySource& source, std::optional<TallyEntry> from,
                 std::optional<TallyEntry> to)
      : source_(source), from_(from), to_(to) {}

  Result<bool> next(TallyEntry& entry) override {
    while (!ended_) {
      Result<bool> more = source_.next(entry);
      if (!more || !*more) return more;
      if (to_ && compareKeys(entry, *to_) >= 0) break;
      if (!from_ || compareKeys(entry, *from_) >= 0) {
        from_.reset();  // keys only grow from here
        return true;
      }
    }
    ended_ = true;
    return false;
  }

 private:
  EntrySource& source_;
  std::optional<TallyEntry> from_;
  std::optional<TallyEntry> to_;
  bool ended_ = false;
};

}  // namespace geotally
