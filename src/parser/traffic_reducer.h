#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "geodb/geo_database.h"
#include "logformat/record_reducer.h"
#include "parser/address_table.h"
#include "parser/country_totals.h"
#include "parser/record_reading.h"
#include "parser/table_entries.h"
#include "support/instant.h"
#include "parser/run_counts.h"
#include "support/page_array.h"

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
  TrafficReducer(const GeoDatabase& db, const Window& window, std::size_t lookupThreads = 0);

  // Once the workers are done: the result record of everything they
  // tallied.
  void Reduce(RecordQueue& input, ResultQueue& output) override;
  std::unique_ptr<WorkerReducer> makeWorkerReducer() override;

  // How the workers read their records, from the next makeWorkerReducer
  // on; reading must outlive the reducer. The combined layout's by default.
  void readRecordsAs(const RecordReading& reading) { reading_ = &reading; }

  // Makes Reduce emit an empty result record and leave the table to
  // takeTallyEntries, for a run that merges its counts with saved tallies.
  void keepTableForTally() { keepTable_ = true; }
  // Once the pipeline is done, after Reduce: the table's entries in tally
  // order, a source per partition. Once only.
  std::vector<std::unique_ptr<TableEntries>> takeTallyEntries();

  // What became of the records, once the result record is made. The lines
  // that did not match are not among them: only the pipeline sees those.
  RunCounts runCounts() const { return runCounts_.total(); }

 private:
  // The result record of everything tallied. Once only: it reorders the
  // table.
  LogRecord resultRecord();
  // A partition's entries once taken for lookup: addresses kept as numbers,
  // by family, each in increasing order of its number.
  struct Walkable {
    std::span<const AddressTable::Entry> ipv4;
    std::span<const AddressTable::Entry> ipv6;

    std::span<const AddressTable::Entry> of(AddressFamily family) const {
      return family == AddressFamily::ipv4 ? ipv4 : ipv6;
    }
  };
  // Where the blocks of one family's walk start, in increasing order.
  using BlockStarts = std::vector<Uint128>;

  // Takes the entries of one partition and sorts its addresses for the
  // walk; looks up the rest, which are texts. scratch is the calling
  // thread's room for sorting.
  Walkable prepare(std::size_t partition, CountryTotals& totals,
                   PageArray<AddressTable::Entry>& scratch);
  void resolveTexts(std::size_t partition, std::span<const AddressTable::Entry> entries,
                    CountryTotals& totals) const;
  // Looks up the addresses of one family in block b, from every partition
  // (walkables[p] holds partition p's).
  void walkBlock(AddressFamily family, const std::vector<Walkable>& walkables,
                 const BlockStarts& starts, std::size_t b, CountryTotals& totals) const;
  // How many threads share the work at the end: enough for the table's size.
  std::size_t lookupThreadCount() const;
  // Prepares every partition, on one thread per threadTotals.
  std::vector<Walkable> prepareAll(std::vector<CountryTotals>& threadTotals);
  // Walks every block of both families, on one thread per threadTotals.
  void walkAll(const std::vector<Walkable>& walkables,
               std::vector<CountryTotals>& threadTotals) const;
  // The one family's addresses of the partition that has most of them.
  static std::span<const AddressTable::Entry> largest(const std::vector<Walkable>& walkables,
                                                      AddressFamily family);

  const GeoDatabase& db_;
  const Window window_;
  const std::size_t lookupThreads_;
  AddressTable table_;
  std::size_t workersMade_ = 0;
  bool keepTable_ = false;
  const RecordReading* reading_ = &RecordReading::standard();
  SharedRunCounts runCounts_;
};

}  // namespace geotally
