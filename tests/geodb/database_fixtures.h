#pragma once

// Databases made by our own writer for the reader's tests: a small table of
// countries in both families, and files made hostile in every way a walk or
// a search could trip on.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/geo_database.h"
#include "makegeodb/bin_writer.h"
#include "testing/temp_dir.h"

namespace geotally::testing::geodb {

Uint128 ip4(std::string_view text);
Uint128 ip6(std::string_view text);

makegeodb::Row countryRow(Uint128 from, const std::string& code);

// A database file on disk together with the reader opened on it.
struct Opened {
  std::unique_ptr<TempDir> directory;
  std::string path;
  std::unique_ptr<GeoDatabase> database;
};

std::string encode(const makegeodb::Database& database);
Opened openBytes(std::string_view bytes, std::size_t cacheBlocks = BlockCache::kDefaultBlockCount);
Opened open(const makegeodb::Database& database,
            std::size_t cacheBlocks = BlockCache::kDefaultBlockCount);

// Type 1 with both families; "ZZ" fills the gaps.
makegeodb::Database countries(bool indexed);

// Address texts of both families at both ends of the tables and on both
// sides of every row's lower bound in countries(), and texts that are no
// address.
std::vector<std::string> probeAddresses();

// countries() whole and made hostile: cut short where the file still opens
// (reads of the last upper bound and of strings fail), rows out of order,
// counts beyond the rows, a last range that ends below its start, a table
// at position 0, indexes that disagree with the rows.
std::vector<std::string> hostileFiles();

}  // namespace geotally::testing::geodb
