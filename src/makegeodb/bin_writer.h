#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "geodb/address.h"
#include "geodb/geo_header.h"
#include "support/error.h"

// Writes geolocation database files of any type and shape: realistic ones for
// benchmarks and samples, and broken or hostile ones for tests.
namespace geotally::makegeodb {

// The country column: the reference points at the short code, and the long
// name is stored three bytes on, right behind a two-letter code. (After a
// longer code the long name simply follows it, and a reader looking three
// bytes on finds something else.)
struct Country {
  std::string shortName;
  std::string longName;
};

// A string reference written as it stands, pointing wherever it says.
struct RawReference {
  std::uint32_t value;
};

// One column after the range column: a string, the country pair, a 4-byte
// float, or a raw reference.
using Cell = std::variant<std::string, Country, float, RawReference>;

struct Row {
  Uint128 from;  // lower bound of the range
  // Columns 2, 3, ... in order. Missing ones refer to an empty string; ones
  // beyond the column count are left out.
  std::vector<Cell> cells;
};

struct IndexEntry {
  std::uint16_t key;
  std::uint32_t first;
  std::uint32_t last;
};

struct Table {
  std::vector<Row> rows;  // by ascending lower bound
  // Upper bound of the last row, stored as one more row after it; by default
  // the family's highest address.
  std::optional<Uint128> end;
  bool indexed = true;
  // Written in place of the computed entries with the same keys.
  std::vector<IndexEntry> indexOverrides;
};

// A table without rows is written as nothing: row count, table position and
// index position 0.
struct Database {
  std::uint8_t type = 1;
  // By default the highest column of the type.
  std::optional<std::uint8_t> columnCount;
  std::uint8_t year = 24;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  Table ipv4;
  Table ipv6;
  // Changes the header once the layout is settled, for hostile files.
  std::function<void(GeoHeader&)> adjustHeader;
};

// The file's bytes. Fails for strings longer than 255 bytes and for files too
// large for 32-bit positions.
Result<std::string> encodeDatabase(const Database& database);

// Writes bytes to a new file, or in place of an old one (see replaceFile);
// "open PATH...: ..." or "write PATH...: ..." on failure.
Status writeFile(const std::string& path, std::string_view bytes);

}  // namespace geotally::makegeodb
