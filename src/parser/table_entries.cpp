#include "parser/table_entries.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>

#include "parser/entry_sort.h"
#include "support/page_array.h"
#include "support/prefetch.h"
#include "support/thread_group.h"

namespace geotally {
namespace {

using Entry = AddressTable::Entry;

// Entries ahead of the one read that are asked for: a few cache lines.
constexpr std::size_t kPrefetchAhead = 8;

// Entries of addresses are rewritten to hold the number they are ordered by,
// of the family of their section; the rest stay texts.
void toTallyNumber(Entry& entry) {
  if (const std::optional<AddressNumber> number = entry.addressKey().tallyNumber()) {
    entry.holdNumber(*number);
  }
}

struct Sections {
  std::span<Entry> ipv4;
  std::span<Entry> ipv6;
  std::span<Entry> texts;
};

// Rewrites entries to hold their tally numbers and puts them in the order
// of the sections, in one pass: IPv4 numbers to the front, texts to the
// back, IPv6 numbers between them.
Sections toSections(std::span<Entry> entries) {
  // [0, ipv6) holds IPv4 numbers, [ipv6, next) IPv6 numbers, [texts, end)
  // texts; [next, texts) is still to be seen.
  std::size_t ipv6 = 0;
  std::size_t texts = entries.size();
  for (std::size_t next = 0; next < texts;) {
    toTallyNumber(entries[next]);
    const AddressKey::Kind kind = entries[next].kind();
    if (kind == AddressKey::ipv4Number) {
      std::swap(entries[ipv6++], entries[next++]);
    } else if (kind == AddressKey::ipv6Number) {
      ++next;
    } else {
      std::swap(entries[--texts], entries[next]);
    }
  }
  return {entries.first(ipv6), entries.subspan(ipv6, texts - ipv6), entries.subspan(texts)};
}

// The text of an entry that holds one; a short text lies in the entry
// itself.
std::string_view textOf(const Entry& entry) {
  const AddressKey key = entry.addressKey();
  if (key.kind() == AddressKey::shortText) {
    return {reinterpret_cast<const char*>(entry.key),
            static_cast<std::size_t>(key.tag >> AddressKey::kKindBits)};
  }
  return key.textView();
}

// How many of a sorted section's entries come before key, at least from.
// Searched from `from` on, in steps that double, then halve: the keys of a
// split come in increasing order, each a little past the last, so the
// search stays among entries that are near and mostly in the cache.
std::size_t countBefore(std::span<const Entry> entries, TallySection section,
                        const TallyEntry& key, std::size_t from) {
  assert(from <= entries.size());
  if (section != key.section) return section < key.section ? entries.size() : from;
  const auto before = [&](const Entry& e) {
    return section == TallySection::text ? textOf(e) < key.text : e.number() < key.number;
  };
  std::size_t step = 1;
  std::size_t past = from;  // entries[from, past) all come before key
  while (past < entries.size() && before(entries[past])) {
    from = past + 1;
    past += step;
    step *= 2;
  }
  const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(past, entries.size()));
  const auto at = std::partition_point(entries.begin() + static_cast<std::ptrdiff_t>(from), end,
                                       before);
  return static_cast<std::size_t>(at - entries.begin());
}

}  // namespace

TableParts TableEntries::split(std::span<const TallyEntry> starts) const {
  assert(!starts.empty());
  // cuts[k][s]: where range k starts in section s.
  std::vector<std::array<std::size_t, 3>> cuts(starts.size() + 1);
  for (std::size_t s = 0; s < 3; ++s) {
    const auto section = static_cast<TallySection>(s + 1);
    std::size_t at = 0;
    for (std::size_t k = 1; k < starts.size(); ++k) {
      at = countBefore(sections_[s], section, starts[k], at);
      cuts[k][s] = at;
    }
    cuts[starts.size()][s] = sections_[s].size();
  }
  TableParts ranges;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::span<Entry> kept[3];
    for (std::size_t s = 0; s < 3; ++s) {
      kept[s] = sections_[s].subspan(cuts[k][s], cuts[k + 1][s] - cuts[k][s]);
    }
    ranges.push_back(std::unique_ptr<TablePart>(
        new TableEntries(table_, partition_, kept[0], kept[1], kept[2])));
  }
  return ranges;
}

std::size_t TableEntries::size(TallySection of) const { return section(of).size(); }

std::vector<TallyEntry> TableEntries::rangeStarts(TallySection of, std::size_t parts) const {
  assert(of != TallySection::text);
  const std::span<const Entry> entries = section(of);
  std::vector<TallyEntry> keys;
  for (std::size_t part = 1; part < parts; ++part) {
    const std::size_t at = part * entries.size() / parts;
    if (at == 0 || at == entries.size()) continue;
    TallyEntry& key = keys.emplace_back();
    key.section = of;
    key.number = entries[at].number();
  }
  return keys;
}

Result<bool> TableEntries::next(TallyEntry& entry) {
  while (next_ == sections_[section_].size()) {
    if (++section_ == 3) {
      section_ = 2;
      return false;
    }
    next_ = 0;
  }
  const std::span<Entry> entries = sections_[section_];
  // A merge reads many partitions in turn, more streams than the processor
  // follows on its own: each asks for its entries a little ahead.
  if (next_ + kPrefetchAhead < entries.size()) prefetch(&entries[next_ + kPrefetchAhead]);
  const Entry& taken = entries[next_++];
  const AddressCounts tally = table_.countsOf(partition_, taken);
  entry.section = static_cast<TallySection>(section_ + 1);
  entry.bytes = tally.bytes;
  entry.requests = tally.requests;
  if (entry.section == TallySection::text) {
    entry.text = textOf(taken);
  } else {
    entry.number = taken.number();
  }
  return true;
}

TableParts takeTableEntries(AddressTable& table, std::size_t threads) {
  TableParts sources(AddressTable::kPartitionCount);
  std::atomic<std::size_t> nextPartition = 0;
  const auto work = [&] {
    PageArray<Entry> scratch;
    for (std::size_t p; (p = nextPartition.fetch_add(1)) < sources.size();) {
      const std::span<Entry> entries = table.takeEntries(p);
      const auto [ipv4Entries, ipv6Entries, textEntries] = toSections(entries);
      sortByNumber(ipv4Entries, scratch);
      sortByNumber(ipv6Entries, scratch);
      std::sort(textEntries.begin(), textEntries.end(),
                [](const Entry& a, const Entry& b) { return textOf(a) < textOf(b); });
      sources[p].reset(new TableEntries(table, p, ipv4Entries, ipv6Entries, textEntries));
    }
  };
  shareOut(threads, work);
  return sources;
}

}  // namespace geotally
