#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "geodb/geo_database.h"
#include "logformat/record_batch.h"
#include "parser/address_table.h"
#include "parser/address_tallies.h"
#include "support/page_array.h"
#include "support/instant.h"

namespace geotally {

// Folds the line records of a run into bytes, requests and distinct client
// addresses per country key, and emits them as one result record with the
// fields "K_traffic", "K_visits" and "K_unique" for every country key K.
//
// Records are tallied per client address text, by the parse workers
// themselves, into one table shared by all of them; each distinct address is
// looked up in the database once, at the end. For a database that does not
// change during the run this gives exactly the figures of a lookup per
// record: a record counts under the country of its address, and not at all
// when the lookup of its address fails.
class TrafficReducer : public RecordReducer {
 public:
  // lookupThreads: how many threads share the lookups at the end; 0 for one
  // per hardware thread, at most 10.
  TrafficReducer(const GeoDatabase& db, Instant date, std::size_t lookupThreads = 0);

  void Reduce(RecordQueue& input, ResultQueue& output) override;
  std::unique_ptr<WorkerReducer> makeWorkerReducer() override;

  // Tallies one record, or skips it when it cannot be counted.
  void addRecord(const LogRecord& record) { direct_.add(record); }
  // The result record of everything tallied. Once only: it reorders the
  // table.
  LogRecord resultRecord();

 private:
  struct CountryTotals;
  // Looks up the addresses of one partition of the table; scratch is the
  // calling thread's room for sorting.
  void resolve(std::size_t partition, CountryTotals& totals, PageArray<AddressTable::Entry>& scratch);
  void resolveTexts(std::span<const AddressTable::Entry> entries, CountryTotals& totals) const;

  const GeoDatabase& db_;
  const Instant date_;
  const std::size_t lookupThreads_;
  AddressTable table_;
  AddressTallies direct_;
  std::size_t workersMade_ = 0;
};

}  // namespace geotally
