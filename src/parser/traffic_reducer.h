#pragma once

#include <cstddef>
#include <memory>

#include "logformat/record_reducer.h"
#include "parser/address_table.h"
#include "parser/record_reading.h"
#include "parser/run_counts.h"
#include "totals/table_part.h"

namespace geotally {

// Folds the line records of a run into one table of the bytes and requests
// of each distinct client address text, which the run's totals are made
// from once the logs are read.
//
// Records are tallied per client address text by the parse workers
// themselves, into one table shared by all of them, so that each distinct
// address is looked up in the database once, at the end. For a database
// that does not change during the run this gives exactly the figures of a
// lookup per record: a record counts under the country of its address, and
// not at all when the lookup of its address fails.
class TrafficReducer : public RecordReducer {
 public:
  explicit TrafficReducer(const Window& window) : window_(window) {}

  // Once the workers are done: emits no result record, since the table is
  // what the run needs.
  void Reduce(WorkersDone& workersDone, ResultQueue& output) override;
  std::unique_ptr<WorkerReducer> makeWorkerReducer() override;

  // How the workers read their records, from the next makeWorkerReducer
  // on; reading must outlive the reducer. The combined layout's by default.
  void readRecordsAs(const RecordReading& reading) { reading_ = &reading; }

  // Once the pipeline is done: the table's entries in key order, a part per
  // partition, sorted on up to `threads` threads. Once only; the parts
  // borrow from this reducer, which must outlive them.
  TableParts takeParts(std::size_t threads);
  // How many distinct texts the table holds.
  std::size_t tableSize() const { return table_.size(); }

  // What became of the records. The lines that did not match are not among
  // them: only the pipeline sees those.
  RunCounts runCounts() const { return runCounts_.total(); }

 private:
  const Window window_;
  AddressTable table_;
  std::size_t workersMade_ = 0;
  const RecordReading* reading_ = &RecordReading::standard();
  SharedRunCounts runCounts_;
};

}  // namespace geotally
