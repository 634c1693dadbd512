#include "parser/table_entries.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <type_traits>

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
  std::span<Entry> ipv6;
  std::span<Entry> texts;
};

// Rewrites entries (none of a dotted quad, which have a table of their
// own) to hold their tally numbers and puts them in the order of the
// sections, in one pass: IPv6 numbers to the front, texts to the back.
Sections toSections(std::span<Entry> entries) {
  // [0, next) holds IPv6 numbers, [texts, end) texts; [next, texts) is
  // still to be seen.
  std::size_t texts = entries.size();
  for (std::size_t next = 0; next < texts;) {
    toTallyNumber(entries[next]);
    const AddressKey::Kind kind = entries[next].kind();
    assert(kind != AddressKey::ipv4Number);
    if (kind == AddressKey::ipv6Number) {
      ++next;
    } else {
      std::swap(entries[--texts], entries[next]);
    }
  }
  return {entries.first(texts), entries.subspan(texts)};
}

// How many of a sorted section's entries come before key, at least from.
// Searched from `from` on, in steps that double, then halve: the keys of a
// split come in increasing order, each a little past the last, so the
// search stays among entries that are near and mostly in the cache.
template <typename E>
std::size_t countBefore(std::span<const E> entries, TallySection section, const TallyEntry& key,
                        std::size_t from) {
  assert(from <= entries.size());
  if (section != key.section) return section < key.section ? entries.size() : from;
  const auto before = [&](const E& e) {
    if constexpr (std::is_same_v<E, Entry>) {
      if (section == TallySection::text) return e.textView() < key.text;
    }
    return e.number() < key.number;
  };
  std::size_t step = 1;
  std::size_t past = from;  // entries[from, past) all come before key
  while (past < entries.size() && before(entries[past])) {
    from = past + 1;
    past += step;
    step *= 2;
  }
  const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(past, entries.size()));
  const auto at =
      std::partition_point(entries.begin() + static_cast<std::ptrdiff_t>(from), end, before);
  return static_cast<std::size_t>(at - entries.begin());
}

}  // namespace

TableParts TableEntries::split(std::span<const TallyEntry> starts) const {
  assert(!starts.empty());
  assert(std::ranges::adjacent_find(starts, [](const TallyEntry& a, const TallyEntry& b) {
           return compareKeys(a, b) > 0;
         }) == starts.end());
  // cuts[k][s]: where range k starts in section s.
  std::vector<std::array<std::size_t, 3>> cuts(starts.size() + 1);
  for (std::size_t s = 0; s < 3; ++s) {
    const auto section = static_cast<TallySection>(s + 1);
    withSection(section, [&](auto entries) {
      std::size_t at = 0;
      for (std::size_t k = 1; k < starts.size(); ++k) {
        at = countBefore(entries, section, starts[k], at);
        cuts[k][s] = at;
      }
      cuts[starts.size()][s] = entries.size();
    });
  }
  TableParts ranges;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const auto cut = [&](auto entries, std::size_t s) {
      return entries.subspan(cuts[k][s], cuts[k + 1][s] - cuts[k][s]);
    };
    ranges.push_back(std::unique_ptr<TablePart>(
        new TableEntries(table_, partition_, cut(ipv4_, 0), cut(ipv6_, 1), cut(texts_, 2))));
  }
  return ranges;
}

std::size_t TableEntries::size(TallySection of) const {
  return withSection(of, [](auto entries) { return entries.size(); });
}

std::vector<TallyEntry> TableEntries::rangeStarts(TallySection of, std::size_t parts) const {
  assert(of != TallySection::text);
  std::vector<TallyEntry> keys;
  withSection(of, [&](auto entries) {
    for (std::size_t part = 1; part < parts; ++part) {
      const std::size_t at = part * entries.size() / parts;
      if (at == 0 || at == entries.size()) continue;
      TallyEntry& key = keys.emplace_back();
      key.section = of;
      key.number = entries[at].number();
    }
  });
  return keys;
}

Result<bool> TableEntries::next(TallyEntry& entry) {
  while (next_ == size(section_)) {
    if (section_ == TallySection::text) return false;
    section_ = static_cast<TallySection>(static_cast<int>(section_) + 1);
    next_ = 0;
  }
  entry.section = section_;
  withSection(section_, [&](auto entries) {
    // A merge reads many partitions in turn, more streams than the
    // processor follows on its own: each asks for its entries a little
    // ahead.
    if (next_ + kPrefetchAhead < entries.size()) prefetch(&entries[next_ + kPrefetchAhead]);
    const auto& taken = entries[next_++];
    const AddressCounts counts = table_.countsOf(partition_, taken);
    entry.bytes = counts.bytes;
    entry.requests = counts.requests;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(taken)>, Entry>) {
      if (section_ == TallySection::text) {
        entry.text = taken.textView();
        return;
      }
    }
    entry.number = taken.number();
  });
  return true;
}

TableParts takeTableEntries(AddressTable& table, std::size_t threads) {
  TableParts sources(AddressTable::kPartitionCount);
  std::atomic<std::size_t> nextPartition = 0;
  const auto work = [&] {
    PageArray<AddressTable::Ipv4Entry> dottedQuadScratch;
    PageArray<Entry> scratch;
    for (std::size_t p; (p = nextPartition.fetch_add(1)) < sources.size();) {
      const AddressTable::Taken taken = table.takeEntries(p);
      sortByNumber(taken.dottedQuads, dottedQuadScratch);
      const auto [ipv6Entries, textEntries] = toSections(taken.others);
      sortByNumber(ipv6Entries, scratch);
      std::sort(textEntries.begin(), textEntries.end(),
                [](const Entry& a, const Entry& b) { return a.textView() < b.textView(); });
      sources[p].reset(new TableEntries(table, p, taken.dottedQuads, ipv6Entries, textEntries));
    }
  };
  shareOut(threads, work);
  return sources;
}

}  // namespace geotally
