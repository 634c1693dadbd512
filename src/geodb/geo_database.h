#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/address.h"
#include "geodb/block_cache.h"
#include "geodb/column_layout.h"
#include "geodb/geo_header.h"
#include "geodb/geo_record.h"
#include "geodb/maxmind_ranges.h"
#include "geodb/positional_file.h"
#include "support/error.h"

namespace geotally {

// An opened geolocation database file. Only the header is held; every lookup
// reads the rows and strings it needs by position, through a bounded block
// cache. Lookups may run on several threads at once.
class GeoDatabase {
 public:
  // A database with no file and no header: every lookup gives the
  // invalid-database text. OpenGeoDatabase makes the usable ones.
  GeoDatabase() = default;
  GeoDatabase(const GeoDatabase&) = delete;
  GeoDatabase& operator=(const GeoDatabase&) = delete;

  // Resolves an address text to every column that the database type has.
  // Invalid and uncovered addresses give records of fixed texts, not errors;
  // an error means a read of the file failed.
  Result<GeoRecord> LookupAll(std::string_view address) const;

  // LookupAll's countryShort, with the same reads and the same failures, but
  // without building the other fields.
  Result<std::string> lookupCountry(std::string_view address) const;

  // lookupCountry of each address, in order. Faster for many addresses: the
  // searches of a few addresses take turns, so that their reads of the file
  // wait for memory together rather than one after another.
  std::vector<Result<std::string>> lookupCountries(
      std::span<const std::string_view> addresses) const;

  const GeoHeader& header() const { return header_; }
  // What a database read from a MaxMind DB file says of itself; nullopt
  // for a BIN file.
  const std::optional<MaxMindOrigin>& maxMindOrigin() const { return maxMindOrigin_; }

  // Fails once a lookup's read of the file has been refused by the system
  // (an I/O error), with "error reading IP2Location database: read PATH:
  // reason". Such a lookup failed like any other, but figures without it
  // are not the file's: a run that made it must fail, not leave its lines
  // out.
  Status readFailure() const;

  // The table that an address family is looked up in, as the header gives it.
  struct Table {
    std::uint32_t count;
    std::uint32_t position;
    std::uint32_t rowSize;
    std::uint32_t indexPosition;
    std::uint32_t rangeWidth;  // bytes of the range column
    int keyShift;              // turns a number into its index key
    Uint128 maximum;
  };
  Table table(AddressFamily family) const;

  // What a walk along a table's rows may read directly, as checked when the
  // database was opened: rows 0 to count - 1 lie wholly in memory, as does
  // the range column of the row after them, and their lower bounds never
  // decrease. count is 0 unless the whole file is held in memory.
  struct OrderedRows {
    const char* first = nullptr;  // row 0
    std::uint64_t count = 0;
    const char* index = nullptr;  // the table's index, when it lies wholly in memory
  };
  OrderedRows orderedRows(AddressFamily family) const;

  // lookupCountry of any address text that classifyAddress gives number for.
  Result<std::string> lookupCountryOf(const AddressNumber& number) const;
  // The country that a lookup ending at row gives; the same reads.
  Result<std::string> countryOfRow(const Table& table, std::uint64_t row) const;

 private:
  friend Result<std::unique_ptr<GeoDatabase>> OpenGeoDatabase(PositionalFile file,
                                                              std::size_t cacheBlocks);
  friend Result<std::unique_ptr<GeoDatabase>> OpenMaxMindDatabase(const std::string& path);

  // Room for the widest row and the range column of the row after it.
  using RowBuffer = std::array<char, 4 * kHighestColumnCount + 12 + 16>;
  // One search for the row covering an address, a read at a time.
  class RowSearch;
  // A search of lookupCountries, taking turns with others of its group.
  struct PendingSearch;
  static constexpr std::size_t kSearchGroupSize = 8;
  std::span<PendingSearch> startSearches(std::span<const std::string_view> addresses,
                                         std::span<PendingSearch> group,
                                         std::vector<Result<std::string>>& results) const;
  void runSearches(std::span<PendingSearch> pending,
                   std::vector<Result<std::string>>& results) const;
  void finishSearches(std::span<const PendingSearch> pending,
                      std::vector<Result<std::string>>& results) const;

  Status readHeader();
  Status useHeader();
  // Notes, for each table, how many rows from the first on a search can
  // read, with lower bounds in order: see OrderedRows.
  void checkTableOrder();
  template <typename Sink>
  Status lookup(std::string_view address, Sink& sink) const;
  template <typename Sink>
  Status lookupNumber(const AddressNumber& number, Sink& sink) const;
  // Makes the read that search asks for next, into buffer, and hands it on.
  Status readNext(RowSearch& search, RowBuffer& buffer) const;
  // What an ended search gives: the covering row's columns, or the
  // unavailable text.
  template <typename Sink>
  Status readFound(const RowSearch& search, const RowBuffer& buffer, Sink& sink) const;
  template <typename Sink>
  Status readColumns(std::span<const char> dataPart, Sink& sink) const;
  // Positions count from 1; position 0 lies before the file.
  Status readAtPosition(std::uint64_t position, std::span<char> buffer) const;
  // Hints that the byte at position will be read soon.
  void prefetchAtPosition(std::uint64_t position) const;
  // String references are 0-based offsets of a length byte.
  Result<std::string_view> readString(std::uint64_t reference, std::span<char, 255> buffer) const;

  GeoHeader header_;
  std::uint32_t ipv4RowSize_ = 0;
  std::uint32_t ipv6RowSize_ = 0;
  // Offset of each column kind in a row's data part; -1 where the type lacks it.
  std::array<std::int16_t, kGeoColumnKinds> columnOffsets_{};
  bool headerRead_ = false;
  std::optional<MaxMindOrigin> maxMindOrigin_;
  // Per address family, OrderedRows::count.
  std::array<std::uint64_t, 2> orderedRows_{};

  // Lookups share the cache, so they take turns.
  mutable std::mutex mutex_;
  mutable BlockCache file_;  // guarded by mutex_
};

// Opens a database file and reads its header; a MaxMind DB file, known by
// its metadata marker, goes to OpenMaxMindDatabase. Refuses headers whose type is
// unknown or whose column count cannot hold the type's columns, so that no
// lookup takes a column from beyond a row. The file stays open as long as the
// GeoDatabase lives.
Result<std::unique_ptr<GeoDatabase>> OpenGeoDatabase(const std::string& path);
// The same with a cache of `cacheBlocks` blocks (0: every read goes to the
// file).
Result<std::unique_ptr<GeoDatabase>> OpenGeoDatabase(const std::string& path,
                                                     std::size_t cacheBlocks);
// The same on a file already open.
Result<std::unique_ptr<GeoDatabase>> OpenGeoDatabase(PositionalFile file, std::size_t cacheBlocks);

}  // namespace geotally
