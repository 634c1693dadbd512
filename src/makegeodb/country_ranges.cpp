#include "makegeodb/country_ranges.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <queue>
#include <utility>

namespace geotally::makegeodb {

namespace {

// Adds rows from lowest address up. A later row at the same address
// replaces the earlier one, and a row that goes on with the country before
// it is left out.
class RowSequence {
 public:
  struct Entry {
    Uint128 from;
    std::uint32_t country;
  };

  void start(Uint128 from, std::uint32_t country) {
    if (!entries_.empty() && entries_.back().from == from) entries_.pop_back();
    if (!entries_.empty() && entries_.back().country == country) return;
    entries_.push_back({from, country});
  }

  std::vector<Entry>& entries() { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// How many of the values added so far lie below a bound, each query and
// addition in logarithmic time (a Fenwick tree over the values' ranks), so
// that counting overlaps stays fast however many there are.
class RankCounter {
 public:
  explicit RankCounter(std::vector<Uint128> values) : values_(std::move(values)) {
    std::sort(values_.begin(), values_.end());
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
    counts_.assign(values_.size() + 1, 0);
  }

  // `value` must be one of those given to the constructor.
  void add(Uint128 value) {
    assert(std::binary_search(values_.begin(), values_.end(), value));
    for (std::size_t i = rankOf(value) + 1; i < counts_.size(); i += i & (~i + 1)) ++counts_[i];
  }

  std::size_t countBelow(Uint128 bound) const {
    std::size_t count = 0;
    for (std::size_t i = rankOf(bound); i > 0; i -= i & (~i + 1)) count += counts_[i];
    return count;
  }

 private:
  std::size_t rankOf(Uint128 value) const {
    return static_cast<std::size_t>(std::lower_bound(values_.begin(), values_.end(), value) -
                                    values_.begin());
  }

  std::vector<Uint128> values_;
  std::vector<std::size_t> counts_;
};

template <typename Range>
void sortByStart(std::vector<Range>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.last != b.last) return a.last > b.last;
    return a.order < b.order;
  });
}

// Ranges of one country code that overlap become one: the one that starts
// first grows to the end of the other, and may then overlap the range that
// held it, which grows in turn. A range given again is dropped. Afterwards
// the ranges of one code are nested or apart, and in order again.
template <typename Range>
void joinSameCountry(std::vector<Range>& ranges) {
  sortByStart(ranges);
  // Per code, the open ranges that hold one another, innermost last.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> open;
  std::vector<bool> dropped(ranges.size(), false);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& range = ranges[i];
    std::vector<std::size_t>& chain = open[range.code];
    while (!chain.empty() && ranges[chain.back()].last < range.first) chain.pop_back();
    if (chain.empty() || ranges[chain.back()].last > range.last ||
        (ranges[chain.back()].last == range.last && ranges[chain.back()].first != range.first)) {
      chain.push_back(i);
      continue;
    }
    dropped[i] = true;
    Range& holder = ranges[chain.back()];
    if (holder.last == range.last) continue;  // the same range again
    holder.last = range.last;
    holder.lines += range.lines;
    while (chain.size() > 1 && ranges[chain[chain.size() - 2]].last < ranges[chain.back()].last) {
      Range& inner = ranges[chain.back()];
      Range& outer = ranges[chain[chain.size() - 2]];
      outer.last = inner.last;
      outer.lines += inner.lines;
      dropped[chain.back()] = true;
      chain.pop_back();
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (!dropped[i]) ranges[kept++] = ranges[i];
  }
  ranges.resize(kept);
  sortByStart(ranges);
}

template <typename Range>
const Range* sameRangeBefore(const std::vector<Range>& ranges, std::size_t i) {
  if (i == 0) return nullptr;
  const Range& before = ranges[i - 1];
  return before.first == ranges[i].first && before.last == ranges[i].last ? &before : nullptr;
}

}  // namespace

CountryRanges::CountryRanges() { countryId(kNoCountryText, kNoCountryText); }

std::uint32_t CountryRanges::addInput(std::string name) {
  inputs_.push_back(std::move(name));
  return static_cast<std::uint32_t>(inputs_.size() - 1);
}

std::uint32_t CountryRanges::countryId(std::string_view code, std::string_view name) {
  std::string key;
  key.reserve(code.size() + 1 + name.size());
  key.append(code).append(1, '\0').append(name);
  const auto [found, added] =
      countryIds_.try_emplace(std::move(key), static_cast<std::uint32_t>(countries_.size()));
  if (added) countries_.push_back(Country{std::string(code), std::string(name)});
  return found->second;
}

std::uint32_t CountryRanges::codeId(std::string_view code) {
  return codeIds_.try_emplace(std::string(code), static_cast<std::uint32_t>(codeIds_.size()))
      .first->second;
}

Status CountryRanges::add(AddressBlock block, std::string_view code, std::string_view name,
                          RangeOrigin origin) {
  if (code.empty()) return std::unexpected(Error("missing country"));
  if (code.size() > 255) return std::unexpected(Error("country longer than 255 bytes"));
  if (name.size() > 255) return std::unexpected(Error("country name longer than 255 bytes"));
  const std::uint32_t country = countryId(code, name.empty() ? code : name);
  std::vector<Range>& ranges = block.family == AddressFamily::ipv4 ? ipv4_ : ipv6_;
  ranges.push_back(
      Range{block.first, block.last, country, codeId(code), origin, ipv4_.size() + ipv6_.size()});
  return {};
}

// Counts the pairs of ranges that overlap without either holding the
// other, or that are the same range, and keeps the first ones for the
// message. `ranges` are joined (so that such pairs are of two countries)
// and in order of their first address, wider ones first: of an
// overlapping pair, the one that starts first ends at or after the later
// one's start and before its end.
void CountryRanges::addOverlaps(const std::vector<Range>& ranges, AddressFamily family,
                                Overlaps& overlaps) const {
  std::vector<Uint128> lasts;
  lasts.reserve(ranges.size());
  for (const Range& range : ranges) lasts.push_back(range.last);
  RankCounter earlierLasts(std::move(lasts));
  std::multimap<Uint128, const Range*> byLast;  // the earlier ranges, while some are to be listed
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& range = ranges[i];
    const Range* same = sameRangeBefore(ranges, i);
    overlaps.count += earlierLasts.countBelow(range.last) - earlierLasts.countBelow(range.first);
    overlaps.count += same ? 1 : 0;
    earlierLasts.add(range.last);
    if (overlaps.listed.size() == kOverlapsListed) continue;
    if (same) overlaps.listed.push_back(Overlap{family, same, &range});
    const auto end = byLast.lower_bound(range.last);
    for (auto it = byLast.lower_bound(range.first);
         it != end && overlaps.listed.size() < kOverlapsListed; ++it) {
      overlaps.listed.push_back(Overlap{family, it->second, &range});
    }
    byLast.emplace(range.last, &range);
  }
}

// "a.csv line 4 (192.0.2.0-192.0.2.255, NL)"; the input is left out when
// it is that of `seenFrom`.
std::string CountryRanges::describe(const Range& range, AddressFamily family,
                                    const Range* seenFrom) const {
  const std::string& input = inputs_[range.origin.input];
  std::string text;
  if (!input.empty() && (!seenFrom || seenFrom->origin.input != range.origin.input)) {
    text = input + " ";
  }
  text += "line " + std::to_string(range.origin.line) + " (" + formatAddress(family, range.first) +
          "-" + formatAddress(family, range.last) + ", " + countries_[range.country].shortName;
  if (range.lines > 1) text += ", joined from " + std::to_string(range.lines) + " lines";
  return text + ")";
}

Error CountryRanges::overlapError(const Overlaps& overlaps) const {
  std::string text = std::to_string(overlaps.count) + " overlap" +
                     (overlaps.count == 1 ? "" : "s") +
                     " between ranges of different countries (--overlaps=narrower gives the "
                     "shared addresses to the narrower range):";
  for (const Overlap& overlap : overlaps.listed) {
    text += "\n  " + describe(*overlap.earlier, overlap.family, nullptr) + " and " +
            describe(*overlap.later, overlap.family, overlap.earlier);
  }
  if (overlaps.count > overlaps.listed.size()) {
    text += "\n  and " + std::to_string(overlaps.count - overlaps.listed.size()) + " more";
  }
  return Error(text);
}

// Every address goes to the narrowest range that holds it, of two as wide
// to the later one. Between the points where a range starts or ends the
// owner stays the same, so a row starts only at those points.
Table CountryRanges::tableOf(const std::vector<Range>& ranges, AddressFamily family) const {
  const Uint128 maximum = maximumOf(family);
  std::vector<Uint128> points = {0};
  for (const Range& range : ranges) {
    points.push_back(range.first);
    if (range.last != maximum) points.push_back(range.last + 1);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());

  const auto losesTo = [](const Range* a, const Range* b) {
    const Uint128 widthA = a->last - a->first;
    const Uint128 widthB = b->last - b->first;
    return widthA != widthB ? widthA > widthB : a->order < b->order;
  };
  // The owner on top; ranges that have ended leave when they come to the top.
  std::priority_queue<const Range*, std::vector<const Range*>, decltype(losesTo)> holders(losesTo);
  constexpr std::uint32_t kUncovered = 0;
  RowSequence rows;
  std::size_t next = 0;
  for (const Uint128 point : points) {
    while (next < ranges.size() && ranges[next].first == point) holders.push(&ranges[next++]);
    while (!holders.empty() && holders.top()->last < point) holders.pop();
    rows.start(point, holders.empty() ? kUncovered : holders.top()->country);
  }

  std::vector<RowSequence::Entry>& entries = rows.entries();
  // The maximum itself is looked up as the address below it, so a row that
  // starts at the maximum is never found.
  if (entries.size() > 1 && entries.back().from == maximum) entries.pop_back();
  Table table;
  table.rows.reserve(entries.size());
  for (const RowSequence::Entry& entry : entries) {
    table.rows.push_back(Row{entry.from, {countries_[entry.country]}});
  }
  return table;
}

Result<BuiltDatabase> CountryRanges::build(OverlapRule rule) const {
  std::vector<Range> ipv4 = ipv4_;
  std::vector<Range> ipv6 = ipv6_;
  joinSameCountry(ipv4);
  joinSameCountry(ipv6);
  Overlaps overlaps;
  addOverlaps(ipv4, AddressFamily::ipv4, overlaps);
  addOverlaps(ipv6, AddressFamily::ipv6, overlaps);
  if (overlaps.count != 0 && rule == OverlapRule::refuse) {
    return std::unexpected(overlapError(overlaps));
  }
  BuiltDatabase built;
  built.overlapsResolved = overlaps.count;
  built.database.type = 1;
  built.database.ipv4 = tableOf(ipv4, AddressFamily::ipv4);
  built.database.ipv6 = tableOf(ipv6, AddressFamily::ipv6);
  return built;
}

Result<Database> CountryRanges::build() const {
  Result<BuiltDatabase> built = build(OverlapRule::refuse);
  if (!built) return std::unexpected(built.error());
  return std::move(built->database);
}

}  // namespace geotally::makegeodb
