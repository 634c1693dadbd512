#include "tally/merged_entries.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace geotally {

MergedEntries::MergedEntries(std::vector<EntrySource*> sources, std::optional<TallyEntry> from,
                             std::optional<TallyEntry> to)
    : sources_(std::move(sources)),
      heads_(sources_.size()),
      ranks_(sources_.size()),
      keys_(sources_.size()),
      losers_(std::max<std::size_t>(sources_.size(), 1), 0),
      from_(from),
      to_(to) {}

namespace {

constexpr auto kTextRank = static_cast<std::uint8_t>(TallySection::text);
constexpr std::uint8_t kEndedRank = kTextRank + 1;
// The key of a source past the phase's section.
constexpr Uint128 kPast = ~Uint128{0};

constexpr std::uint8_t rankOf(TallySection section) { return static_cast<std::uint8_t>(section); }

}  // namespace

Uint128 MergedEntries::keyOf(std::size_t source) const {
  const std::uint8_t rank = ranks_[source];
  switch (phase_) {
    case Phase::ipv4:
      return rank == rankOf(TallySection::ipv4) ? heads_[source].number : kPast;
    case Phase::ipv6:
      return rank == rankOf(TallySection::ipv6) ? heads_[source].number : kPast;
    case Phase::whole:
      break;
  }
  return rank == kEndedRank ? 0 : heads_[source].number;
}

template <MergedEntries::Phase phase>
Status MergedEntries::readNext(std::size_t source) {
  TallyEntry& head = heads_[source];
  Result<bool> more = sources_[source]->next(head);
  if (!more) return std::unexpected(more.error());
  const std::uint8_t rank = *more ? rankOf(head.section) : kEndedRank;
  ranks_[source] = rank;
  if constexpr (phase == Phase::whole) {
    keys_[source] = rank == kEndedRank ? 0 : head.number;
  } else {
    constexpr TallySection section = phase == Phase::ipv4 ? TallySection::ipv4 : TallySection::ipv6;
    keys_[source] = rank == rankOf(section) ? head.number : kPast;
  }
  return {};
}

bool MergedEntries::before(std::size_t a, std::size_t b) const {
  switch (phase_) {
    case Phase::ipv4:
      return static_cast<std::uint64_t>(keys_[a]) < static_cast<std::uint64_t>(keys_[b]);
    case Phase::ipv6:
      return keys_[a] < keys_[b];
    case Phase::whole:
      break;
  }
  if (ranks_[a] != ranks_[b]) return ranks_[a] < ranks_[b];
  if (ranks_[a] == kTextRank) return heads_[a].text < heads_[b].text;
  return keys_[a] < keys_[b];
}

void MergedEntries::enter(Phase phase) {
  phase_ = phase;
  for (std::size_t s = 0; s < sources_.size(); ++s) keys_[s] = keyOf(s);
  if (phase != Phase::whole) {
    const TallySection section = phase == Phase::ipv4 ? TallySection::ipv4 : TallySection::ipv6;
    bound_ = !to_ || to_->section > section ? kPast : to_->section == section ? to_->number : 0;
  }
  playAll();
}

// Plays every match from the leaves up, keeping each winner for the match
// above it and each loser in its node.
void MergedEntries::playAll() {
  const std::size_t count = sources_.size();
  std::vector<std::size_t> winners(2 * count);
  for (std::size_t s = 0; s < count; ++s) winners[count + s] = s;
  for (std::size_t node = count; node-- > 1;) {
    const std::size_t left = winners[2 * node];
    const std::size_t right = winners[2 * node + 1];
    const bool leftWins = !before(right, left);
    winners[node] = leftWins ? left : right;
    losers_[node] = leftWins ? right : left;
  }
  if (count > 0) losers_[0] = winners[1];
}

Status MergedEntries::start() {
  started_ = true;
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    do {
      if (Status read = readNext<Phase::ipv4>(s); !read) return read;
    } while (from_ && ranks_[s] != kEndedRank && compareKeys(heads_[s], *from_) < 0);
  }
  enter(Phase::ipv4);
  return {};
}

template <MergedEntries::Phase phase>
Status MergedEntries::advanceLeader() {
  std::size_t moving = losers_[0];
  if (Status read = readNext<phase>(moving); !read) return read;
  const std::size_t count = sources_.size();
  if constexpr (phase == Phase::whole) {
    // Texts are few: plain branches will do.
    for (std::size_t node = (moving + count) / 2; node >= 1; node /= 2) {
      if (before(losers_[node], moving)) std::swap(losers_[node], moving);
    }
  } else {
    // The moving source's key goes up with it, so that each match waits for
    // no load but the loser's, which the path fixes in advance. The two
    // swap places when the loser leads: by masks, since a branch would
    // guess wrong half the time.
    using Key = std::conditional_t<phase == Phase::ipv4, std::uint64_t, Uint128>;
    Key movingKey = static_cast<Key>(keys_[moving]);
    for (std::size_t node = (moving + count) / 2; node >= 1; node /= 2) {
      const std::size_t loser = losers_[node];
      const auto loserKey = static_cast<Key>(keys_[loser]);
      const bool loserLeads = loserKey < movingKey;
      const std::size_t swapped = (loser ^ moving) & (0 - std::size_t{loserLeads});
      losers_[node] = loser ^ swapped;
      moving ^= swapped;
      movingKey ^= (movingKey ^ loserKey) & (0 - Key{loserLeads});
    }
  }
  losers_[0] = moving;
  return {};
}

// An entry of the phase's section: the leader's, with those of every other
// source at the same key added.
template <MergedEntries::Phase phase>
Result<bool> MergedEntries::nextNumber(TallyEntry& entry) {
  std::size_t leader = losers_[0];
  const Uint128 key = keys_[leader];
  entry.section = phase == Phase::ipv4 ? TallySection::ipv4 : TallySection::ipv6;
  entry.number = key;
  entry.text = {};
  entry.bytes = heads_[leader].bytes;
  entry.requests = heads_[leader].requests;
  while (true) {
    if (Status moved = advanceLeader<phase>(); !moved) return std::unexpected(moved.error());
    leader = losers_[0];
    if (keys_[leader] != key) return true;
    entry.bytes += heads_[leader].bytes;
    entry.requests += heads_[leader].requests;
  }
}

Result<bool> MergedEntries::nextWhole(TallyEntry& entry) {
  if (ranks_[losers_[0]] == kEndedRank) return false;
  if (to_ && compareKeys(heads_[losers_[0]], *to_) >= 0) return false;
  entry = heads_[losers_[0]];
  // The source's text is gone once it moves on.
  if (entry.section == TallySection::text) {
    text_.assign(entry.text);
    entry.text = text_;
  }
  while (true) {
    if (Status moved = advanceLeader<Phase::whole>(); !moved) {
      return std::unexpected(moved.error());
    }
    const std::size_t leader = losers_[0];
    if (ranks_[leader] == kEndedRank || compareKeys(heads_[leader], entry) != 0) return true;
    entry.bytes += heads_[leader].bytes;
    entry.requests += heads_[leader].requests;
  }
}

Result<bool> MergedEntries::next(TallyEntry& entry) {
  if (!started_) {
    if (Status started = start(); !started) return std::unexpected(started.error());
  }
  if (sources_.empty()) return false;
  while (phase_ != Phase::whole) {
    if (keys_[losers_[0]] < bound_) {
      return phase_ == Phase::ipv4 ? nextNumber<Phase::ipv4>(entry)
                                   : nextNumber<Phase::ipv6>(entry);
    }
    // Every source is at or past the bound: past to, or past the section.
    if (bound_ != kPast) return false;
    enter(phase_ == Phase::ipv4 ? Phase::ipv6 : Phase::whole);
  }
  return nextWhole(entry);
}

}  // namespace geotally
