#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "geodb/address.h"
#include "geodb/geo_database.h"
#include "support/direct_mapped_cache.h"
#include "support/error.h"

namespace geotally {

// Looks up the countries of many addresses of one family in increasing
// order of their numbers, by walking along the table's rows instead of
// searching it anew for each address.
//
// The results are exactly lookupCountry's, whatever the file holds. The walk
// relies on what the database checked when it was opened
// (GeoDatabase::OrderedRows): which rows lie in memory with their lower
// bounds in order. Over such rows a binary search
// ends at the last row whose lower bound is at most the number, if its range
// covers the number and the search's range (from the index) includes it,
// and nowhere else; so the walk finds that row instead. Where a search could
// reach rows beyond them, or the tables were not checked (a file too large
// to hold in memory), it searches as lookupCountry does.
class CountryWalk {
 public:
  CountryWalk(const GeoDatabase& db, AddressFamily family);

  // What lookupCountry gives for any address text that classifyAddress
  // gives this family and number for. Valid until the next call. Numbers in
  // any order give the right results; increasing ones give them fastest.
  const Result<std::string>& countryOf(Uint128 number) {
    repeated_ = number >= same_.low && number < same_.high;
    if (repeated_) return *same_.result;
    return walkTo(number);
  }
  // Whether the last countryOf gave the result of the one before it, looking
  // nothing up: then the caller may reuse whatever it made of that result.
  bool repeated() const { return repeated_; }

 private:
  // countryOf for a number outside the row of the last one.
  const Result<std::string>& walkTo(Uint128 number);
  Uint128 lowerBound(std::uint64_t row) const;
  // The last checked row whose lower bound is at most number, if any. The
  // hint, a row where the search may start, only makes it faster.
  std::optional<std::uint64_t> lastRowAtOrBelow(Uint128 number, std::uint64_t hint);
  const Result<std::string>& rowCountry(std::uint64_t row);

  const GeoDatabase& db_;
  const AddressFamily family_;
  const GeoDatabase::Table table_;
  const GeoDatabase::OrderedRows ordered_;
  std::uint64_t cursor_ = 0;  // where the last walk stopped
  // Numbers in [low, high) share one row and one entry of the index, so
  // they get the result of the last number walked to within them: most of a
  // merge's addresses lie in the row of the address before.
  struct SameResult {
    Uint128 low = 0;
    Uint128 high = 0;
    const Result<std::string>* result = nullptr;
  };
  SameResult same_;
  bool repeated_ = false;
  // Countries of rows by the bytes past their lower bound, which are all
  // that a row's country is read from.
  struct CachedCountry {
    bool used = false;
    std::uint64_t packed = 0;  // the first eight bytes
    std::string rest;          // the bytes after them
    Result<std::string> country;
  };
  DirectMappedCache<CachedCountry, 6> cachedCountries_;
  const Result<std::string> unavailable_;
  Result<std::string> result_;
};

}  // namespace geotally
