#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "geodb/block_cache.h"
#include "geodb/maxmind_ranges.h"
#include "support/error.h"
#include "support/huge_page_allocator.h"

namespace geotally {

// Writes the ranges of a MaxMind DB file, as its walk hands them over,
// straight into the bytes of a country database (type 1, both tables
// indexed) held in memory, so that every lookup and walk along rows serves
// them as it serves a database file. Each range is a row, and the row after
// the last holds the family's maximum, as make-geodb writes them; a last
// range that starts at the maximum is left out, since the maximum is looked
// up as the address below it.
//
// The rows hold country numbers until finish, which adds the countries'
// strings after the tables and turns the numbers into their positions.
class CountryImageWriter final : public CountryRangeSink {
 public:
  // With room for `bytes` at first (or what expect finds), more being made
  // as the ranges need it.
  explicit CountryImageWriter(std::size_t bytes = 0);

  void expect(std::uint64_t nodeCount) override;
  void add(AddressFamily family, std::span<const CountryRange> ranges) override;
  void repeatIpv4AsIpv6() override;

  // The database, its countries those that the ranges number. The date is
  // the build date's (year since 2000). Fails only for more ranges than
  // 32-bit positions can address.
  Result<BlockCache> finish(std::string path, const std::vector<std::string>& countries,
                            std::uint8_t year, std::uint8_t month, std::uint8_t day);

 private:
  // Rows and table positions of a family.
  struct Table {
    std::uint64_t position = 0;  // of row 0, from the start of the image
    std::uint64_t ranges = 0;    // ranges written, the left-out last one included
    std::uint64_t rows = 0;      // rows kept, once the family is complete
  };

  // The rows that a table keeps of its ranges.
  std::uint64_t rowsKept(const Table& table, std::uint32_t rowSize, int width,
                         Uint128 maximum) const;
  // Where the IPv6 rows go: after the IPv4 ones, once those are all there.
  void endIpv4();
  // The image's bytes, with room for `end` of them.
  char* room(std::uint64_t end);
  void writeHeader(std::uint8_t year, std::uint8_t month, std::uint8_t day);
  // The index of a table and its rows' country numbers turned into
  // references, in one pass along the rows.
  void finishTable(const Table& table, int rangeWidth, std::uint64_t indexAt, int keyShift,
                   const std::vector<std::uint32_t>& references);

  HugePageArray<char> bytes_;
  std::size_t capacity_ = 0;
  std::uint64_t used_ = 0;  // bytes written, from the start
  Table ipv4_;
  Table ipv6_;
  bool ipv4Ended_ = false;
};

}  // namespace geotally
