#include "geodb/country_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "geodb/geo_record.h"
#include "support/little_endian.h"
#include "support/packed_bytes.h"

namespace geotally {

CountryWalk::CountryWalk(const GeoDatabase& db, AddressFamily family)
    : db_(db),
      family_(family),
      table_(db.table(family)),
      orderedRows_(db.orderedRows_[family == AddressFamily::ipv4 ? 0 : 1]),
      unavailable_(std::string(unavailableText)),
      result_(std::string()) {
  if (orderedRows_ == 0) return;
  const std::span<const char> file = db.file_.wholeFile();
  rows_ = file.data() + (table_.position - 1);
  constexpr std::uint64_t indexSize = 65536 * 8;
  if (table_.indexPosition != 0 && table_.indexPosition - 1 <= file.size() &&
      file.size() - (table_.indexPosition - 1) >= indexSize) {
    index_ = file.data() + (table_.indexPosition - 1);
  }
}

Uint128 CountryWalk::lowerBound(std::uint64_t row) const {
  return loadLittleEndian(rows_ + row * table_.rowSize, table_.rangeWidth);
}

const Result<std::string>& CountryWalk::countryOf(Uint128 number) {
  if (orderedRows_ == 0) return result_ = db_.lookupCountryOf({family_, number});

  // The range the search would take, read as it reads it.
  std::uint64_t low = 0;
  std::uint64_t high = table_.count;
  if (table_.indexPosition != 0) {
    std::array<char, 8> entry;
    const auto key = static_cast<std::uint64_t>(number >> table_.keyShift);
    if (index_ != nullptr) {
      std::memcpy(entry.data(), index_ + 8 * key, entry.size());
    } else if (Status read = db_.readAtPosition(table_.indexPosition + 8 * key, entry); !read) {
      return result_ = std::unexpected(read.error());
    }
    low = loadLittleEndian<std::uint32_t>(entry.data());
    high = loadLittleEndian<std::uint32_t>(entry.data() + 4);
  }
  if (low > high) return unavailable_;

  const Uint128 searched = number == table_.maximum ? number - 1 : number;
  const std::optional<std::uint64_t> row = lastRowAtOrBelow(searched, low);
  const bool covers = row && searched < lowerBound(*row + 1);
  // Whether every row the search visits is a checked one. With high one
  // past them it still is, unless the search is drawn all the way up: when
  // its first row is that one, or the number lies beyond the last one.
  const std::uint64_t checked = orderedRows_;
  const bool staysWithin =
      high < checked || (high == checked && low < checked && (!row || covers));
  if (!staysWithin) return result_ = db_.lookupCountryOf({family_, number});
  if (!row || !covers || *row < low || *row > high) return unavailable_;
  return rowCountry(*row);
}

std::optional<std::uint64_t> CountryWalk::lastRowAtOrBelow(Uint128 number, std::uint64_t hint) {
  if (number < lowerBound(0)) return std::nullopt;
  std::uint64_t at = lowerBound(cursor_) <= number ? cursor_ : 0;
  // Any row at or below the number is a start; the one nearest it is the
  // fastest. The index's first row for the number is often nearer than the
  // last walk's.
  if (hint > at && hint < orderedRows_ && lowerBound(hint) <= number) at = hint;
  // Gallop ahead from where the last walk stopped, then close in.
  std::uint64_t step = 1;
  while (at + step < orderedRows_ && lowerBound(at + step) <= number) {
    at += step;
    step *= 2;
  }
  // Halving by a step the branch predictor need not guess: which half
  // holds the number is as good as random.
  for (std::uint64_t length = std::min(at + step, orderedRows_) - at; length > 1;) {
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
  const std::string_view rowData(rows_ + row * table_.rowSize + table_.rangeWidth,
                                 table_.rowSize - table_.rangeWidth);
  // The first eight bytes, which are all there is in a table of countries
  // only; any others are compared as a string.
  const std::uint64_t packed = packBytes(rowData);
  const std::size_t packedSize = std::min<std::size_t>(rowData.size(), sizeof packed);
  std::uint64_t hash = packed;
  for (const char byte : rowData.substr(packedSize)) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
  }
  CachedCountry& cached = cachedCountries_[(hash * 0x9e3779b97f4a7c15) >> 58];
  static_assert(std::tuple_size_v<decltype(cachedCountries_)> == 64);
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
