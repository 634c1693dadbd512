#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geodb/geo_database.h"
#include "logformat/record_batch.h"
#include "support/instant.h"

namespace geotally {

// Folds the line records of a run into bytes, requests and distinct client
// addresses per country key, and emits them as one result record with the
// fields "K_traffic", "K_visits" and "K_unique" for every country key K.
//
// Records are tallied per client address text first, and each distinct
// address is looked up in the database once, when it first turns up; for a
// database that does not change during the run this gives exactly the
// figures of a lookup per record, at a fraction of the cost.
class TrafficReducer : public RecordReducer {
 public:
  TrafficReducer(const GeoDatabase& db, Instant date) : db_(db), date_(date) {}

  void Reduce(RecordQueue& input, ResultQueue& output) override;

  // Tallies one record, or skips it when it cannot be counted.
  void addRecord(const LogRecord& record);
  // The result record of everything added so far.
  LogRecord resultRecord() const;

 private:
  struct AddressTally {
    std::uint64_t bytes = 0;  // modulo 2^64: negative byte counts wrap
    std::uint64_t requests = 0;
    std::int64_t country = -1;  // index into countries_; -1 when the lookup failed
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using AddressMap = std::unordered_map<std::string, AddressTally, TextHash, std::equal_to<>>;

  bool loggedSinceStart(std::string_view timeLocal);
  AddressTally& tallyFor(std::string_view address);
  std::int64_t countryIndex(std::string_view address);

  const GeoDatabase& db_;
  const Instant date_;

  AddressMap addresses_;
  std::vector<std::string> countries_;
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> countryIndexes_;

  // Neighbouring log lines mostly share their timestamp text.
  std::string lastTimeText_;
  bool lastTimeCounted_ = false;
  bool haveLastTime_ = false;
};

}  // namespace geotally
