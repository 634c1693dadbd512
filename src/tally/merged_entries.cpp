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

constexpr std::uint8_t endedRank = static_cast<std::uint8_t>(TallySection::text) + 1;

}  // namespace

// Which source leads is as good as random: the comparison of numbers is
// free of branches, and only texts, which are few, take one.
bool MergedEntries::before(std::size_t a, std::size_t b) const {
  const Key& left = keys_[a];
  const Key& right = keys_[b];
  if (left.rank == right.rank && left.rank == static_cast<std::uint8_t>(TallySection::text)) {
    return heads_[a].text < heads_[b].text;
  }
  return (left.rank < right.rank) | ((left.rank == right.rank) & (left.number < right.number));
}

Status MergedEntries::readNext(std::size_t source) {
  TallyEntry& head = heads_[source];
  Result<bool> more = sources_[source]->next(head);
  if (!more) return std::unexpected(more.error());
  keys_[source] = *more ? Key{head.number, static_cast<std::uint8_t>(head.section)}
                        : Key{0, endedRank};
  return {};
}

Status MergedEntries::start() {
  started_ = true;
  const std::size_t count = sources_.size();
  for (std::size_t s = 0; s < count; ++s) {
    do {
      if (Status read = readNext(s); !read) return read;
    } while (from_ && keys_[s].rank != endedRank && compareKeys(heads_[s], *from_) < 0);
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
  for (std::size_t node = (moving + sources_.size()) / 2; node >= 1; node /= 2) {
    const std::size_t loser = losers_[node];
    const bool loserLeads = before(loser, moving);
    losers_[node] = loserLeads ? moving : loser;
    moving = loserLeads ? loser : moving;
  }
  losers_[0] = moving;
  return {};
}

Result<bool> MergedEntries::next(TallyEntry& entry) {
  if (!started_) {
    if (Status started = start(); !started) return std::unexpected(started.error());
  }
  if (sources_.empty() || keys_[losers_[0]].rank == endedRank) return false;
  if (to_ && compareKeys(heads_[losers_[0]], *to_) >= 0) return false;
  entry = heads_[losers_[0]];
  // The source's text is gone once it moves on.
  if (entry.section == TallySection::text) {
    text_.assign(entry.text);
    entry.text = text_;
  }
  if (Status moved = advanceLeader(); !moved) return std::unexpected(moved.error());
  while (keys_[losers_[0]].rank != endedRank && compareKeys(heads_[losers_[0]], entry) == 0) {
    entry.bytes += heads_[losers_[0]].bytes;
    entry.requests += heads_[losers_[0]].requests;
    if (Status moved = advanceLeader(); !moved) return std::unexpected(moved.error());
  }
  return true;
}

}  // namespace geotally
