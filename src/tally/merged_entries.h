#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tally/tally_entry.h"

namespace geotally {

// The entries of several sources as one source, as sorted runs merge: an
// entry at a time from each source, entries of one key added up (bytes and
// requests modulo 2^64). Holds one entry of each source, whatever their
// sizes.
class MergedEntries : public EntrySource {
 public:
  // The sources stay the caller's and must outlive this.
  explicit MergedEntries(std::vector<EntrySource*> sources);

  Result<bool> next(TallyEntry& entry) override;

 private:
  struct Head {
    TallyEntry entry;
    std::size_t source;
  };
  Status start();
  // Moves source s on to its next entry; a source at its end drops out.
  Status advance(std::size_t s);
  bool after(std::size_t a, std::size_t b) const;

  std::vector<EntrySource*> sources_;
  std::vector<TallyEntry> heads_;  // each source's current entry
  std::vector<std::size_t> heap_;  // sources with an entry, the least key first
  std::string text_;               // the text of the entry last given
  bool started_ = false;
};

}  // namespace geotally
