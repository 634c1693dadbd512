#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/geo_database.h"
#include "logformat/record_batch.h"
#include "parser/address_tallies.h"
#include "support/instant.h"

namespace geotally {

// Folds the line records of a run into bytes, requests and distinct client
// addresses per country key, and emits them as one result record with the
// fields "K_traffic", "K_visits" and "K_unique" for every country key K.
//
// Records are tallied per client address text, on several threads at once,
// and each distinct address is looked up in the database once, at the end.
// For a database that does not change during the run this gives exactly the
// figures of a lookup per record: a record counts under the country of its
// address, and not at all when the lookup of its address fails.
class TrafficReducer : public RecordReducer {
 public:
  // tallyThreads: how many threads take batches; 0 for one per hardware
  // thread, at most 10.
  TrafficReducer(const GeoDatabase& db, Instant date, std::size_t tallyThreads = 0);

  void Reduce(RecordQueue& input, ResultQueue& output) override;

  // Tallies one record, or skips it when it cannot be counted.
  void addRecord(const LogRecord& record) { tallies_.add(record); }
  // The result record of everything tallied so far.
  LogRecord resultRecord() const;

 private:
  struct CountryTally {
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t addresses = 0;
  };
  struct CountryTotals;
  // Looks up the addresses of the table's entries [begin, end).
  void resolve(std::size_t begin, std::size_t end, CountryTotals& totals) const;

  const GeoDatabase& db_;
  const Instant date_;
  const std::size_t tallyThreads_;
  AddressTallies tallies_;
};

}  // namespace geotally
