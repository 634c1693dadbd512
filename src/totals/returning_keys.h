#pragma once

#include <optional>
#include <vector>

#include "support/error.h"
#include "tally/merged_entries.h"
#include "tally/tally_entry.h"

namespace geotally {

// The keys of the tallies a run tells returning visitors by, in one range:
// one sorted stream read alongside the range's own merge, so that telling
// costs a read of those tallies and holds one entry of each, never a set of
// addresses. A single tally is read as it is, several through a merge of
// their own. Their bytes and requests count for nothing.
class ReturningKeys {
 public:
  // The sources stay the caller's and must outlive this; bounds as
  // MergedEntries takes them.
  ReturningKeys(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                std::optional<TallyEntry> to);

  // Whether any source holds key: asked of keys in increasing order, within
  // the bounds, it reads on only as far as key. False once a source has
  // failed (failed() then says so). Addresses of one section, the most
  // keys, are compared here without a call.
  bool holds(const TallyEntry& key) {
    while (live_ && head_.section == key.section && key.section != TallySection::text) {
      if (head_.number >= key.number) return head_.number == key.number;
      readOn();
    }
    return holdsAny(key);
  }
  bool failed() const { return error_.has_value(); }
  // Reads the rest of the range, so that every block of it is checked
  // whatever keys were asked of; then whether every read succeeded.
  Status readRest();

 private:
  // holds() for keys of any kind, and before the first read.
  bool holdsAny(const TallyEntry& key);
  // Reads the next key into head_, or ends.
  void readOn();
  void start();

  std::optional<MergedEntries> merged_;  // of several sources
  EntrySource* source_;                  // the one read: a single source, or merged_
  std::optional<TallyEntry> to_;
  TallyEntry head_;
  bool started_ = false;
  bool live_ = false;  // once started: head_ holds a key
  std::optional<Error> error_;
};

}  // namespace geotally
