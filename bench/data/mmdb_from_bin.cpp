// mmdb-from-bin BIN MMDB [RECORD_SIZE]: writes the countries of a BIN
// database as a MaxMind DB file (24-bit records unless told), so that the
// benchmarks can time both kinds of database on the same data. Rows of "-"
// are left out, as the gaps they are.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/data/maxmind_writer.h"
#include "geodb/geo_database.h"
#include "support/little_endian.h"

namespace {

using geotally::AddressFamily;
using geotally::GeoDatabase;
using geotally::benchdata::MmdbFile;

void addRows(const GeoDatabase& db, AddressFamily family, MmdbFile& file) {
  const GeoDatabase::Table table = db.table(family);
  const GeoDatabase::OrderedRows rows = db.orderedRows(family);
  const bool ipv4 = family == AddressFamily::ipv4;
  const auto lowerBound = [&](std::uint64_t row) {
    return geotally::loadLittleEndian(rows.first + row * table.rowSize, table.rangeWidth);
  };
  for (std::uint64_t row = 0; row < table.count && row < rows.count; ++row) {
    const geotally::Result<std::string> country = db.countryOfRow(table, row);
    if (!country || *country == "-") continue;
    const geotally::Uint128 first = lowerBound(row);
    const geotally::Uint128 last = lowerBound(row + 1) - 1;
    // The IPv4 space of an IPv6 tree is ::/96: IPv6 rows there would
    // overwrite it.
    if (!ipv4 && last <= 0xffffffffu) continue;
    for (const auto& [address, prefix] :
         geotally::benchdata::networksOf(first, last, ipv4 ? 32 : 128)) {
      file.networks.push_back(
          {address, prefix + (ipv4 ? 96 : 0), geotally::benchdata::countryRecord(*country)});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: mmdb-from-bin BIN MMDB [RECORD_SIZE]\n", stderr);
    return 2;
  }
  auto db = geotally::OpenGeoDatabase(argv[1]);
  if (!db) {
    std::fprintf(stderr, "mmdb-from-bin: %s\n", db.error().message().c_str());
    return 1;
  }
  MmdbFile file;
  file.recordSize = argc == 4 ? std::stoi(argv[3]) : 24;
  file.databaseType = "geotally-bench-Country";
  file.description = "the benchmark's countries";
  addRows(**db, AddressFamily::ipv4, file);
  addRows(**db, AddressFamily::ipv6, file);
  std::ofstream out(argv[2], std::ios::binary);
  out << geotally::benchdata::encodeMmdb(file);
  return out.flush() ? 0 : 1;
}
