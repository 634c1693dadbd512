#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/address.h"
#include "support/country_texts.h"
#include "support/error.h"

namespace geotally {

// Addresses that a MaxMind DB file leaves out, and records that carry no
// country, have kNoCountryText, as the gaps of a database made by
// make-geodb have.

// From `from` up to the next range's start (or the family's end), the
// addresses have the country countries[country].
struct CountryRange {
  Uint128 from;
  std::uint32_t country;
};

// What a MaxMind DB file says of itself, for the summary.
struct MaxMindOrigin {
  std::string databaseType;  // such as "GeoLite2-Country"
  std::string description;   // the English one, else the first; may be empty
  std::uint64_t buildEpoch = 0;
  int ipVersion = 6;
};

// A MaxMind DB file as the country of every address: for each family,
// ranges in increasing order that cover the whole family from 0, no two
// neighbours of the same country.
//
// IPv4 addresses are those of the file's IPv4 space (in an IPv6 file the
// tree under ::/96). The IPv6 ranges hold the rest of the tree; the
// IPv4-mapped, 6to4 and Teredo prefixes, which lookups take to the IPv4
// ranges, are "-" there, as is all of IPv6 in an IPv4 file.
struct MaxMindRanges {
  std::vector<std::string> countries;  // "-" first
  std::vector<CountryRange> ipv4;
  std::vector<CountryRange> ipv6;
  MaxMindOrigin origin;
};

// Whether the bytes end like a MaxMind DB file: its metadata marker in the
// last 128 KiB. `tail` is the end of the file (or the whole of it).
bool hasMaxMindMarker(std::string_view tail);
// The same for the file at path.
enum class MaxMindMarker { found, absent, unreadable };
MaxMindMarker maxMindMarkerOf(const std::string& path);

// Takes a MaxMind DB file's ranges as the walk of its tree finds them:
// all the IPv4 ranges, then all the IPv6 ones, as MaxMindRanges holds them,
// in batches.
class CountryRangeSink {
 public:
  virtual ~CountryRangeSink() = default;
  // Before any range: the tree's node count, which bounds the ranges that
  // a family has (one per leaf) unless the tree shares branches.
  virtual void expect(std::uint64_t nodeCount) = 0;
  virtual void add(AddressFamily family, std::span<const CountryRange> ranges) = 0;
  // The IPv4 ranges once more, as the first IPv6 ranges: where the tree
  // keeps the IPv4 space, at ::/96.
  virtual void repeatIpv4AsIpv6() = 0;
};

// The file's countries ("-" first, numbered as the ranges number them) and
// what it says of itself.
struct MaxMindCountries {
  std::vector<std::string> countries;
  MaxMindOrigin origin;
};

// Opens the file with libmaxminddb, which checks its metadata and its size,
// and reads every node of the search tree once, in address order, handing
// the ranges to sink. A record's country is its country.iso_code, else
// registered_country.iso_code, else a top-level country_code; "-" when it
// has none of them.
//
// A tree deeper than the address (a loop), one that reaches more paths than
// it has nodes, a data pointer outside the data section and a record that is
// not a map are refused with a message naming the node or the record; the
// sink may have taken ranges by then.
Result<MaxMindCountries> walkMaxMindFile(const std::string& path, CountryRangeSink& sink);

// The same, with the ranges gathered.
Result<MaxMindRanges> readMaxMindRanges(const std::string& path);

}  // namespace geotally
