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
  // What the tree compares. Every source gives its IPv4 addresses first,
  // then its IPv6 ones, then its texts, so the merge goes through the
  // sections in turn: while it is in the IPv4 or the IPv6 section a key is
  // a bare number, 64 bits wide or 128, and all ones for a source past the
  // section; once every source is past both, or at the last IPv6 address,
  // keys are whole (section, number and text).
  enum class Phase : std::uint8_t { ipv4, ipv6, whole };

  Status start();
  // Reads the next entry of source into its head, rank and key.
  template <Phase phase>
  Status readNext(std::size_t source);
  Uint128 keyOf(std::size_t source) const;
  // Moves on to phase: the keys as it compares them, the bound in its
  // terms, and every match played again.
  void enter(Phase phase);
  void playAll();
  // Whether source a's entry comes before source b's, as phase_ compares
  // them; a source at its end comes after every other.
  bool before(std::size_t a, std::size_t b) const;
  // Moves the leading source on to its next entry and finds the new leader.
  template <Phase phase>
  Status advanceLeader();
  template <Phase phase>
  Result<bool> nextNumber(TallyEntry& entry);
  Result<bool> nextWhole(TallyEntry& entry);

  std::vector<EntrySource*> sources_;
  std::vector<TallyEntry> heads_;  // each source's current entry
  // Each source's section, one past the last once it has ended.
  std::vector<std::uint8_t> ranks_;
  std::vector<Uint128> keys_;
  // A tree of losers: the sources are its leaves (source s at s + count),
  // each inner node keeps the source that lost the match played there, and
  // losers_[0] the overall winner. A source that moves on replays only the
  // matches on its way to the root: one comparison a level.
  std::vector<std::size_t> losers_;
  std::optional<TallyEntry> from_;
  std::optional<TallyEntry> to_;
  Phase phase_ = Phase::ipv4;
  // The keys of the phase's section from this one on are at or past to;
  // all ones when to lies past the section (or is its last key).
  Uint128 bound_ = 0;
  std::string text_;  // the text of the entry last given
  bool started_ = false;
};

}  // namespace geotally
