#include "parser/traffic_reducer.h"

#include "parser/address_counter.h"
#include "parser/table_entries.h"

namespace geotally {
namespace {

// A parse worker's share of the counting: it adds its own batches to the
// table, and its counts to the run's once it is done.
class CountingWorker : public WorkerReducer {
 public:
  CountingWorker(AddressTable& table, const Window& window, std::size_t firstPartition,
                 const RecordReading& reading, SharedRunCounts& runCounts)
      : counter_(table, window, firstPartition, reading), runCounts_(runCounts) {}
  void fold(std::span<const LogRecord> records) override { counter_.add(records); }
  void finish() override {
    counter_.finish();
    runCounts_.add(counter_.counts());
  }

 private:
  AddressCounter counter_;
  SharedRunCounts& runCounts_;
};

}  // namespace

std::unique_ptr<WorkerReducer> TrafficReducer::makeWorkerReducer() {
  const std::size_t firstPartition = workersMade_++ * 29 % AddressTable::kPartitionCount;
  return std::make_unique<CountingWorker>(table_, window_, firstPartition, *reading_, runCounts_);
}

void TrafficReducer::Reduce(WorkersDone& workersDone, ResultQueue& output) {
  (void)workersDone.waitUntilClosed();
  output.close();
}

TableParts TrafficReducer::takeParts(std::size_t threads) {
  return takeTableEntries(table_, threads);
}

}  // namespace geotally
