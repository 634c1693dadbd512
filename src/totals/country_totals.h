#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/direct_mapped_cache.h"
#include "support/error.h"

namespace geotally {

// Whether an address was seen before, in the tallies a run tells
// returning visitors by: new when the run has none.
enum class Visitor : std::uint8_t { newcomer, returning };

// Country keys with their bytes, requests and distinct addresses, in the
// order they first turned up. Sums wrap modulo 2^64.
struct CountryTotals {
  struct Figures {
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t addresses = 0;
    std::uint64_t returning = 0;  // of the addresses, those seen before
  };
  std::vector<std::string> keys;
  std::vector<Figures> figures;  // figures[i] are those of keys[i]
  std::unordered_map<std::string, std::size_t> indexes;
  // The requests of added tallies' entries that the run's exclusions left
  // out, which no country holds.
  std::uint64_t requestsLeftOut = 0;

  // Keys of up to eight bytes (country codes), packed into a word, with
  // their index: a lookup in a wide log's walk, where neighbouring
  // addresses seldom share a country, without hashing a string.
  struct ShortKey {
    std::uint64_t packed = 0;
    std::size_t size = 0;
    std::size_t index = kNoIndex;
  };
  static constexpr std::size_t kNoIndex = ~std::size_t{0};
  DirectMappedCache<ShortKey, 8> shortKeys;

  Figures& of(const std::string& key);
  std::size_t indexOf(const std::string& key);
  void add(const std::string& key, const Figures& more);
  // One address with what was counted for it: a failed lookup leaves all
  // its requests out.
  void addAddress(const Result<std::string>& country, std::uint64_t bytes, std::uint64_t requests,
                  Visitor visitor) {
    if (country) add(*country, Figures{bytes, requests, 1, visitor == Visitor::returning});
  }
  void addAll(const CountryTotals& other);
};

}  // namespace geotally
