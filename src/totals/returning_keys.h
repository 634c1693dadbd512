#pragma once

#include <optional>
#include <vector>

#include "support/error.h"
#include "tally/merged_entries.h"
#include "tally/tally_entry.h"
#include "totals/country_totals.h"

namespace geotally {

// The keys of the tallies a run tells returning visitors by, in one range:
// their entries merged into one more sorted stream, read alongside the
// range's own merge, so that telling costs a merge of those tallies and
// holds one entry of each, never a set of addresses. Their bytes and
// requests count for nothing.
class ReturningKeys {
 public:
  // The sources stay the caller's and must outlive this; bounds as
  // MergedEntries takes them.
  ReturningKeys(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                std::optional<TallyEntry> to);

  // Whether any source holds key: asked of keys in increasing order, it
  // reads on only as far as key.
  Result<Visitor> visitorOf(const TallyEntry& key);
  // Reads the rest of the range, so that every block of it is checked
  // whatever keys were asked of.
  Status readRest();

 private:
  // Reads the next key into head_, or ends.
  Status readOn();

  MergedEntries merged_;
  TallyEntry head_;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace geotally
