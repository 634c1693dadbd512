#include "binwriter/country_ranges.h"

#include <algorithm>
#include <utility>

namespace geotally::binwriter {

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

}  // namespace

CountryRanges::CountryRanges() { countryId(uncoveredCountry, uncoveredCountry); }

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

Status CountryRanges::add(AddressBlock block, std::string_view code, std::string_view name,
                          RangeOrigin origin) {
  if (code.empty()) return std::unexpected(Error("missing country"));
  if (code.size() > 255) return std::unexpected(Error("country longer than 255 bytes"));
  if (name.size() > 255) return std::unexpected(Error("country name longer than 255 bytes"));
  const std::uint32_t country = countryId(code, name.empty() ? code : name);
  std::vector<Range>& ranges = block.family == AddressFamily::ipv4 ? ipv4_ : ipv6_;
  ranges.push_back(Range{block.first, block.last, country, origin, ipv4_.size() + ipv6_.size()});
  return {};
}

Error CountryRanges::errorAt(RangeOrigin origin, const std::string& what) const {
  Error error("line " + std::to_string(origin.line) + ": " + what);
  const std::string& input = inputs_[origin.input];
  return input.empty() ? error : wrapError(std::move(error), input);
}

// "line 4", or "a.csv line 4" when seen from another input.
std::string CountryRanges::placeOf(RangeOrigin origin, RangeOrigin seenFrom) const {
  const std::string line = "line " + std::to_string(origin.line);
  if (origin.input == seenFrom.input) return line;
  return inputs_[origin.input] + " " + line;
}

// Walks the ranges in order of their first address, wider ones first, and
// keeps the ranges that hold the current address on a stack, innermost on
// top: the top owns every address from its first until an inner range
// starts or it ends.
Result<Table> CountryRanges::tableOf(std::vector<Range> ranges, AddressFamily family) const {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.last != b.last) return a.last > b.last;
    return a.order < b.order;
  });
  const Uint128 maximum = maximumOf(family);
  constexpr std::uint32_t uncovered = 0;
  RowSequence rows;
  rows.start(0, uncovered);
  std::vector<const Range*> open;
  auto closeInnermost = [&] {
    const Range& closing = *open.back();
    open.pop_back();
    if (closing.last == maximum) return;
    rows.start(closing.last + 1, open.empty() ? uncovered : open.back()->country);
  };
  for (const Range& range : ranges) {
    while (!open.empty() && open.back()->last < range.first) closeInnermost();
    if (!open.empty()) {
      const Range& holder = *open.back();
      if (holder.last < range.last) {
        return std::unexpected(errorAt(
            range.origin, "range overlaps the range on " + placeOf(holder.origin, range.origin)));
      }
      if (holder.first == range.first && holder.last == range.last) {
        if (countries_[holder.country].shortName == countries_[range.country].shortName) continue;
        return std::unexpected(
            errorAt(range.origin, "range repeats the range on " +
                                      placeOf(holder.origin, range.origin) +
                                      " with another country"));
      }
    }
    open.push_back(&range);
    rows.start(range.first, range.country);
  }
  while (!open.empty()) closeInnermost();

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

Result<Database> CountryRanges::build() const {
  Database database;
  database.type = 1;
  Result<Table> ipv4 = tableOf(ipv4_, AddressFamily::ipv4);
  if (!ipv4) return std::unexpected(ipv4.error());
  Result<Table> ipv6 = tableOf(ipv6_, AddressFamily::ipv6);
  if (!ipv6) return std::unexpected(ipv6.error());
  database.ipv4 = std::move(*ipv4);
  database.ipv6 = std::move(*ipv6);
  return database;
}

}  // namespace geotally::binwriter
