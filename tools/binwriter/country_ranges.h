#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binwriter/address_text.h"
#include "binwriter/bin_writer.h"
#include "support/error.h"

namespace geotally::binwriter {

// The country code given to addresses that no range covers.
inline constexpr std::string_view uncoveredCountry = "-";

// Where a range was read: the index of its input (see addInput) and the line.
struct RangeOrigin {
  std::uint32_t input;
  std::size_t line;
};

// The ranges of all inputs of one database, gathered before they are
// settled against each other.
//
// A range that lies inside a wider one wins over it (the more specific
// entry), at any depth and whichever input either came from. A range given
// twice is kept once when both name the same country code (the first one's
// long name stays); with different codes, and for ranges that overlap
// without one holding the other, the database is refused.
class CountryRanges {
 public:
  CountryRanges();

  // Names an input for messages; "" for an unnamed one, whose messages start
  // with the line. Gives the index to pass to add.
  std::uint32_t addInput(std::string name);

  // Fails for an empty code and for a code or name longer than 255 bytes;
  // an empty name stores the code as the long name.
  Status add(AddressBlock block, std::string_view code, std::string_view name,
             RangeOrigin origin);

  // A country database (type 1) with both indexes, every address of both
  // families in a row: addresses no range covers get the country "-".
  // Errors read "INPUT: line N: ...".
  Result<Database> build() const;

 private:
  struct Range {
    Uint128 first;
    Uint128 last;
    std::uint32_t country;
    RangeOrigin origin;
    std::size_t order;  // keeps the first of two equal ranges first
  };

  std::uint32_t countryId(std::string_view code, std::string_view name);
  Result<Table> tableOf(std::vector<Range> ranges, AddressFamily family) const;
  Error errorAt(RangeOrigin origin, const std::string& what) const;
  std::string placeOf(RangeOrigin origin, RangeOrigin seenFrom) const;

  std::vector<std::string> inputs_;
  std::vector<Country> countries_;  // the uncovered country first
  std::unordered_map<std::string, std::uint32_t> countryIds_;  // by code '\0' name
  std::vector<Range> ipv4_;
  std::vector<Range> ipv6_;
};

}  // namespace geotally::binwriter
