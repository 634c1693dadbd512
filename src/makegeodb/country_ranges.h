#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "makegeodb/address_text.h"
#include "makegeodb/bin_writer.h"
#include "support/country_texts.h"
#include "support/error.h"

namespace geotally::makegeodb {

// Addresses that no range covers get the country kNoCountryText.

// Where a range was read: the index of its input (see addInput) and the line.
struct RangeOrigin {
  std::uint32_t input;
  std::size_t line;
};

// What becomes of ranges of different countries that overlap without one
// holding the other, or that are the same range: by default the database
// is refused with a list of them; `narrower` gives the shared addresses to
// the narrower range, and to the later line when both are as wide.
enum class OverlapRule { refuse, narrower };

// A database, and how many overlaps between countries the rule settled.
struct BuiltDatabase {
  Database database;
  std::size_t overlapsResolved = 0;
};

// The ranges of all inputs of one database, gathered before they are
// settled against each other.
//
// A range that lies inside a wider one wins over it (the more specific
// entry), at any depth and whichever input either came from. Ranges of the
// same country code that overlap are joined into one range (a range given
// twice is kept once), with the first one's long name, before they are
// settled against the other countries' ranges; see OverlapRule for those.
class CountryRanges {
 public:
  CountryRanges();

  // Names an input for messages; "" for an unnamed one, whose messages start
  // with the line. Gives the index to pass to add.
  std::uint32_t addInput(std::string name);

  // Fails for an empty code and for a code or name longer than 255 bytes;
  // an empty name stores the code as the long name.
  Status add(AddressBlock block, std::string_view code, std::string_view name, RangeOrigin origin);

  // A country database (type 1) with both indexes, every address of both
  // families in a row: addresses no range covers get the country "-".
  // The error, when `rule` refuses overlaps, counts them and lists the
  // first kOverlapsListed.
  Result<BuiltDatabase> build(OverlapRule rule) const;
  // The database under OverlapRule::refuse.
  Result<Database> build() const;

  static constexpr std::size_t kOverlapsListed = 10;

 private:
  struct Range {
    Uint128 first;
    Uint128 last;
    std::uint32_t country;
    std::uint32_t code;  // the same for every long name of a country code
    RangeOrigin origin;
    std::size_t order;      // of adding; the later of two as wide wins
    std::size_t lines = 1;  // how many lines were joined into this one
  };
  struct Overlap {
    AddressFamily family;
    const Range* earlier;  // the one that starts first
    const Range* later;
  };
  struct Overlaps {
    std::size_t count = 0;
    std::vector<Overlap> listed;
  };

  std::uint32_t countryId(std::string_view code, std::string_view name);
  std::uint32_t codeId(std::string_view code);
  void addOverlaps(const std::vector<Range>& ranges, AddressFamily family,
                   Overlaps& overlaps) const;
  Error overlapError(const Overlaps& overlaps) const;
  std::string describe(const Range& range, AddressFamily family, const Range* seenFrom) const;
  Table tableOf(const std::vector<Range>& ranges, AddressFamily family) const;

  std::vector<std::string> inputs_;
  std::vector<Country> countries_;                             // the uncovered country first
  std::unordered_map<std::string, std::uint32_t> countryIds_;  // by code '\0' name
  std::unordered_map<std::string, std::uint32_t> codeIds_;
  std::vector<Range> ipv4_;
  std::vector<Range> ipv6_;
};

}  // namespace geotally::makegeodb
