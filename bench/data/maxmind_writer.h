#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes MaxMind DB files for the tests and benchmarks: the search tree
// with 24-, 28- or 32-bit records, a data section of maps, strings and
// numbers (repeated keys as pointers, equal records stored once), and the
// metadata; with hooks that make hostile files of them.
namespace geotally::benchdata {

using Uint128 = unsigned __int128;

// A value of the data section: a text, an unsigned number, or a map.
struct MmdbValue {
  enum Kind { text, number, map } kind = map;
  std::string string;
  std::uint32_t unsignedNumber = 0;
  std::vector<std::pair<std::string, MmdbValue>> entries;

  static MmdbValue ofText(std::string value);
  static MmdbValue ofNumber(std::uint32_t value);
  static MmdbValue ofMap(std::vector<std::pair<std::string, MmdbValue>> entries);
};

// {"country": {"iso_code": code, "geoname_id": ...}}, as country databases
// write their records.
MmdbValue countryRecord(const std::string& code);

// A network of the tree: `prefix` leading bits of `address`, which counts
// the tree's bits (32 in an IPv4 file, 128 in an IPv6 file, where an IPv4
// network lies at ::a.b.c.d with 96 more prefix bits).
struct MmdbNetwork {
  Uint128 address;
  int prefix;
  MmdbValue record;
};

// The networks that make up the addresses first to last of a tree of `bits`
// bits, widest first where they can be.
std::vector<std::pair<Uint128, int>> networksOf(Uint128 first, Uint128 last, int bits);

struct MmdbFile {
  int ipVersion = 6;
  int recordSize = 28;  // 24, 28 or 32
  std::string databaseType = "Test-Country";
  std::string description = "countries for tests";
  std::uint64_t buildEpoch = 1717243200;  // 2024-06-01T12:00:00Z
  // Whether ::ffff:0:0/96, 2002::/16 and 2001::/32 lead to the IPv4 space at
  // ::/96, as published files do.
  bool ipv4Aliases = true;
  // Later networks win where they overlap earlier ones.
  std::vector<MmdbNetwork> networks;

  // Hostile files: the metadata's claims in place of the true ones, and a
  // change to the tree's records (left, right per node, as numbers the file
  // stores) once they are laid out.
  std::optional<std::uint32_t> statedNodeCount;
  std::optional<int> statedRecordSize;
  std::function<void(std::vector<std::array<std::uint64_t, 2>>& nodes, std::uint64_t dataStart)>
      adjustTree;
};

// The file's bytes.
std::string encodeMmdb(const MmdbFile& file);

}  // namespace geotally::benchdata
