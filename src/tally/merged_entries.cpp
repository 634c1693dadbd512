#include "tally/merged_entries.h"

#include <algorithm>
#include <utility>

namespace geotally {

MergedEntries::MergedEntries(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                             std::optional<TallyEntry> to)
    : sources_(std::move(sources)),
      heads_(sources_.size()),
      keys_(sources_.size()),
      losers_(std::max<std::size_t>(sources_.size(), 1), 0),
      from_(from),
      to_(to) {}

namespace {

constexpr std::uint8_t kEndedRank = static_cast<std::uint8_t>(TallySection::text) + 1;

}  // namespace

// Which source leads is as good as random, so the comparison of numbers
// takes no branch: (rank, number) compared as one number of 136 bits, by
// the sign of its difference. Only texts, which are few, take one.
bool MergedEntries::before(const Key& left, std::size_t a, const Key& right,
                           std::size_t b) const {
  constexpr auto textRank = static_cast<std::uint8_t>(TallySection::text);
  if (((left.rank ^ textRank) | (right.rank ^ textRank)) == 0) {
    return heads_[a].text < heads_[b].text;
  }
  const int borrow = left.number < right.number;
  return static_cast<int>(left.rank) - static_cast<int>(right.rank) - borrow < 0;
}

bool MergedEntries::before(std::size_t a, std::size_t b) const {
  return before(keys_[a], a, keys_[b], b);
}

Status MergedEntries::readNext(std::size_t source) {
  TallyEntry& head = heads_[source];
  Result<bool> more = sources_[source]->next(head);
  if (!more) return std::unexpected(more.error());
  keys_[source] = *more ? Key{head.number, static_cast<std::uint8_t>(head.section)}
                        : Key{0, kEndedRank};
  return {};
}

Status MergedEntries::start() {
  started_ = true;
  const std::size_t count = sources_.size();
  for (std::size_t s = 0; s < count; ++s) {
    do {
      if (Status read = readNext(s); !read) return read;
    } while (from_ && keys_[s].rank != kEndedRank && compareKeys(heads_[s], *from_) < 0);
  }
  // Plays every match from the leaves up, keeping each winner for the
  // match above it and each loser in its node.
  std::vector<std::size_t> winners(2 * count);
  for (std::size_t s = 0; s < count; ++s) winners[count + s] = s;
  for (std::size_t node = count; node-- > 1;) {
    const std::size_t left = winners[2 * node];
    const std::size_t right = winners[2 * node + 1];
    const bool leftWins = !before(right, left);
    winners[node] = leftWins ? left : right;
    losers_[node] = leftWins ? right : left;
  }
  if (count > 1) losers_[0] = winners[1];
  return {};
}

Status MergedEntries::advanceLeader() {
  std::size_t moving = losers_[0];
  if (Status read = readNext(moving); !read) return read;
  // The moving source's key goes up with it, so that each match waits for
  // no load but the loser's, which the path fixes in advance. The two swap
  // places when the loser leads: by masks, since a branch would guess wrong
  // half the time.
  Key movingKey = keys_[moving];
  for (std::size_t node = (moving + sources_.size()) / 2; node >= 1; node /= 2) {
    const std::size_t loser = losers_[node];
    const Key& loserKey = keys_[loser];
    const std::uint64_t swap = 0 - std::uint64_t{before(loserKey, loser, movingKey, moving)};
    const std::size_t swapped = (loser ^ moving) & swap;
    losers_[node] = loser ^ swapped;
    moving ^= swapped;
    const auto low = static_cast<std::uint64_t>(movingKey.number);
    const auto high = static_cast<std::uint64_t>(movingKey.number >> 64);
    const std::uint64_t newLow = low ^ ((low ^ static_cast<std::uint64_t>(loserKey.number)) & swap);
    const std::uint64_t newHigh =
        high ^ ((high ^ static_cast<std::uint64_t>(loserKey.number >> 64)) & swap);
    movingKey.number = Uint128{newHigh} << 64 | newLow;
    movingKey.rank = static_cast<std::uint8_t>(movingKey.rank ^ ((movingKey.rank ^ loserKey.rank) & swap));
  }
  losers_[0] = moving;
  return {};
}

Result<bool> MergedEntries::next(TallyEntry& entry) {
  if (!started_) {
    if (Status started = start(); !started) return std::unexpected(started.error());
  }
  if (sources_.empty() || keys_[losers_[0]].rank == kEndedRank) return false;
  if (to_ && compareKeys(heads_[losers_[0]], *to_) >= 0) return false;
  entry = heads_[losers_[0]];
  // The source's text is gone once it moves on.
  if (entry.section == TallySection::text) {
    text_.assign(entry.text);
    entry.text = text_;
  }
  if (Status moved = advanceLeader(); !moved) return std::unexpected(moved.error());
  while (keys_[losers_[0]].rank != kEndedRank && compareKeys(heads_[losers_[0]], entry) == 0) {
    entry.bytes += heads_[losers_[0]].bytes;
    entry.requests += heads_[losers_[0]].requests;
    if (Status moved = advanceLeader(); !moved) return std::unexpected(moved.error());
  }
  return true;
}

}  // namespace geotally
