#include "geodb/country_walk.h"

#include <algorithm>
#include <array>

#include "geodb/geo_record.h"
#include "support/little_endian.h"
#include "support/packed_bytes.h"

namespace geotally {

CountryWalk::CountryWalk(const GeoDatabase& db, AddressFamily family)
    : db_(db),
      family_(family),
      table_(db.table(family)),
      ordered_(db.orderedRows(family)),
      unavailable_(std::string(kUnavailableText)),
      result_(std::string()) {}

Uint128 CountryWalk::lowerBound(std::uint64_t row) const {
  return loadLittleEndian(ordered_.first + row * table_.rowSize, table_.rangeWidth);
}

const Result<std::string>& CountryWalk::walkTo(Uint128 number) {
  same_.high = 0;
  // Without rows to walk, or an index to read as the search does, the
  // search it is.
  const bool searchReadsIndex = table_.indexPosition != 0;
  if (ordered_.count == 0 || (searchReadsIndex && ordered_.index == nullptr)) {
    return result_ = db_.lookupCountryOf({family_, number});
  }

  // The range the search would take, read as it reads it.
  std::uint64_t low = 0;
  std::uint64_t high = table_.count;
  if (searchReadsIndex) {
    const char* entry =
        ordered_.index + kIndexEntryBytes * static_cast<std::uint64_t>(number >> table_.keyShift);
    low = loadLittleEndian<std::uint32_t>(entry);
    high = loadLittleEndian<std::uint32_t>(entry + 4);
  }
  if (low > high) return unavailable_;

  const Uint128 searched = number == table_.maximum ? number - 1 : number;
  const std::optional<std::uint64_t> row = lastRowAtOrBelow(searched, low);
  const bool covers = row && searched < lowerBound(*row + 1);
  // Whether every row the search visits is a checked one. With high one
  // past them it still is, unless the search is drawn all the way up: when
  // its first row is that one, or the number lies beyond the last one.
  const std::uint64_t checked = ordered_.count;
  const bool staysWithin = high < checked || (high == checked && low < checked && (!row || covers));
  if (!staysWithin) return result_ = db_.lookupCountryOf({family_, number});
  if (!row || !covers || *row < low || *row > high) return unavailable_;
  // The maximum is searched as the number below it, so it stays out.
  const Uint128 bucket = number >> table_.keyShift;
  same_.low = std::max(lowerBound(*row), searchReadsIndex ? bucket << table_.keyShift : 0);
  same_.high = std::min({lowerBound(*row + 1), table_.maximum,
                         searchReadsIndex ? (bucket + 1) << table_.keyShift : table_.maximum});
  same_.result = &rowCountry(*row);
  return *same_.result;
}

std::optional<std::uint64_t> CountryWalk::lastRowAtOrBelow(Uint128 number, std::uint64_t hint) {
  if (number < lowerBound(0)) return std::nullopt;
  std::uint64_t at = lowerBound(cursor_) <= number ? cursor_ : 0;
  // Any row at or below the number is a start; the one nearest it is the
  // fastest. The index's first row for the number is often nearer than the
  // last walk's.
  if (hint > at && hint < ordered_.count && lowerBound(hint) <= number) at = hint;
  // Gallop ahead from where the last walk stopped, then close in.
  std::uint64_t step = 1;
  while (at + step < ordered_.count && lowerBound(at + step) <= number) {
    at += step;
    step *= 2;
  }
  // Halving by a step the branch predictor need not guess: which half
  // holds the number is as good as random.
  for (std::uint64_t length = std::min(at + step, ordered_.count) - at; length > 1;) {
    const std::uint64_t half = length / 2;
    at += half * static_cast<std::uint64_t>(lowerBound(at + half) <= number);
    length -= half;
  }
  cursor_ = at;
  return at;
}

// Rows of one country mostly hold the same bytes past their lower bound
// (where its name lies in the file), so its name is read once for all of
// them, not once for each row: neighbouring addresses of a wide log seldom
// share a row.
const Result<std::string>& CountryWalk::rowCountry(std::uint64_t row) {
  const std::string_view rowData(ordered_.first + row * table_.rowSize + table_.rangeWidth,
                                 table_.rowSize - table_.rangeWidth);
  // The first eight bytes, which are all there is in a table of countries
  // only; any others are compared as a string.
  const std::uint64_t packed = packBytes(rowData);
  const std::size_t packedSize = std::min<std::size_t>(rowData.size(), sizeof packed);
  std::uint64_t hash = packed;
  for (const char byte : rowData.substr(packedSize)) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
  }
  CachedCountry& cached = cachedCountries_.slotFor(hash);
  const bool rest = rowData.size() > packedSize;
  if (!cached.used || cached.packed != packed ||
      (rest && cached.rest != rowData.substr(packedSize))) {
    cached.country = db_.countryOfRow(table_, row);
    cached.packed = packed;
    if (rest) cached.rest.assign(rowData.substr(packedSize));
    cached.used = true;
  }
  return cached.country;
}

}  // namespace geotally
