#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "geodb/address.h"
#include "geodb/geo_database.h"
#include "makegeodb/bin_writer.h"
#include "testing/temp_dir.h"

namespace geotally::testing {

// A range as a test means it, with the long name a lookup should give.
struct ExpectedRange {
  AddressFamily family;
  Uint128 first;
  Uint128 last;
  std::string code;
  std::string name;
};

// The text of an address number of a family (IPv6 as eight full groups).
std::string addressText(AddressFamily family, Uint128 number);

// Checks, through LookupAll, that the addresses at and around each range
// (its ends, its middle and the addresses just outside it) find the
// narrowest range that holds them, as `ranges` has them, or "-" where none
// does.
void expectLookupsMatch(const GeoDatabase& database, std::span<const ExpectedRange> ranges);

// A database written to a file of its own and opened with the reader.
class OpenedDatabase {
 public:
  explicit OpenedDatabase(const makegeodb::Database& database);
  explicit OpenedDatabase(const std::string& path);

  // nullptr (and a test failure) when the file did not open.
  const GeoDatabase* get() const { return database_.get(); }

 private:
  void open(const std::string& path);

  std::unique_ptr<TempDir> directory_;
  std::unique_ptr<GeoDatabase> database_;
};

}  // namespace geotally::testing
