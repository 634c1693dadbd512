#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tally/tally_entry.h"

namespace geotally {

// The entries of several sources as one source, as sorted runs merge: an
// entry at a time from each source, entries of one key added up (bytes and
// requests modulo 2^64). Holds one entry of each source, whatever their
// sizes. Bounds keep it to the keys in [from, to): the sources' entries
// before from are read and passed over, and it ends before the first at or
// past to.
class MergedEntries : public EntrySource {
 public:
  // The sources stay the caller's and must outlive this.
  explicit MergedEntries(std::vector<EntrySource*> sources,
                         std::optional<TallyEntry> from = std::nullopt,
                         std::optional<TallyEntry> to = std::nullopt);

  Result<bool> next(TallyEntry& entry) override;

 private:
  // Each source's key, compact for the comparisons: the section (one past
  // the last once the source has ended) and the number.
  struct Key {
    Uint128 number = 0;
    std::uint8_t rank = 0;
  };

  Status start();
  // Moves the leading source on to its next entry and finds the new leader.
  Status advanceLeader();
  // Whether source a's entry comes before source b's; a source at its end
  // comes after every other.
  bool before(std::size_t a, std::size_t b) const;
  bool before(const Key& left, std::size_t a, const Key& right, std::size_t b) const;
  Status readNext(std::size_t source);

  std::vector<EntrySource*> sources_;
  std::vector<TallyEntry> heads_;  // each source's current entry
  std::vector<Key> keys_;
  // A tree of losers: the sources are its leaves (source s at s + count),
  // each inner node keeps the source that lost the match played there, and
  // losers_[0] the overall winner. A source that moves on replays only the
  // matches on its way to the root: one comparison a level.
  std::vector<std::size_t> losers_;
  std::optional<TallyEntry> from_;
  std::optional<TallyEntry> to_;
  std::string text_;  // the text of the entry last given
  bool started_ = false;
};

}  // namespace geotally
