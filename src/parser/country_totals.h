#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "logformat/log_record.h"
#include "parser/packed_counts.h"
#include "support/direct_mapped_cache.h"
#include "support/error.h"

namespace geotally {

// Country keys with their bytes, requests and distinct addresses, in the
// order they first turned up. Sums wrap modulo 2^64.
struct CountryTotals {
  struct Tally {
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t addresses = 0;
    // The figures in the order of the result fields (kResultFields).
    std::array<std::uint64_t, 3> figures() const { return {bytes, requests, addresses}; }
  };
  std::vector<std::string> keys;
  std::vector<Tally> totals;
  std::unordered_map<std::string, std::size_t> indexes;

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

  Tally& of(const std::string& key);
  std::size_t indexOf(const std::string& key);
  void add(const std::string& key, const Tally& tally);
  // One address: a failed lookup leaves all its records out.
  void add(const Result<std::string>& country, const AddressTally& tally) {
    if (country) add(*country, Tally{tally.bytes, tally.requests, 1});
  }
  void addAll(const CountryTotals& other);

  // The result record: "K_traffic", "K_visits" and "K_unique" for every
  // country key K.
  LogRecord resultRecord() const;
};

}  // namespace geotally
