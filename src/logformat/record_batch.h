#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "logformat/log_record.h"
#include "support/bounded_queue.h"

namespace geotally {

// One block of the input stream and the records parsed from its lines. The
// records are views into the block, so the two travel together and a batch is
// reused as a whole: its buffers keep their capacity from block to block.
class RecordBatch {
 public:
  std::span<const LogRecord> records() const { return {records_.data(), recordCount_}; }

 private:
  friend class ParsePipeline;

  std::string_view text() const { return {bytes_.data(), size_}; }
  // The record after the used ones, still holding whatever it held before:
  // LineFormat::Match replaces all of it.
  LogRecord& nextRecord();
  void keepRecord() { ++recordCount_; }

  std::vector<char> bytes_;  // whole lines, but for the stream's last block
  std::size_t size_ = 0;
  bool atStreamEnd_ = false;
  std::vector<LogRecord> records_;
  std::size_t recordCount_ = 0;
};

using BatchQueue = BoundedQueue<std::unique_ptr<RecordBatch>>;

// A batch on loan to the reducer; goes back to the pipeline's pool when the
// reducer lets go of it.
class BatchLease {
 public:
  BatchLease(std::unique_ptr<RecordBatch> batch, BatchQueue& pool)
      : batch_(std::move(batch)), pool_(&pool) {}
  BatchLease(BatchLease&&) noexcept = default;
  BatchLease& operator=(BatchLease&& other) noexcept {
    if (this != &other) {
      giveBack();
      batch_ = std::move(other.batch_);
      pool_ = other.pool_;
    }
    return *this;
  }
  ~BatchLease() { giveBack(); }

  std::span<const LogRecord> records() const { return batch_->records(); }

 private:
  void giveBack() {
    if (batch_) pool_->put(std::move(batch_));
  }

  std::unique_ptr<RecordBatch> batch_;
  BatchQueue* pool_;
};

// The parsed records on their way to the reducer, a batch at a time. Closed
// once every parse worker has finished, so nothing is lost behind the close.
class RecordQueue {
 public:
  RecordQueue(BatchQueue& parsed, BatchQueue& pool) : parsed_(parsed), pool_(pool) {}

  // The next batch; nullopt once the queue is closed and empty.
  std::optional<BatchLease> take() {
    std::optional<std::unique_ptr<RecordBatch>> batch = parsed_.take();
    if (!batch) return std::nullopt;
    return BatchLease(std::move(*batch), pool_);
  }

 private:
  BatchQueue& parsed_;
  BatchQueue& pool_;
};

// Results of a reducer; the reducer closes it when it has put its last one.
using ResultQueue = BoundedQueue<LogRecord>;

// The part of a reducer that runs on a parse worker's own thread: it takes
// each batch of records right after the worker has parsed it, so the batch
// need not travel to the reducer's thread. One per worker.
class WorkerReducer {
 public:
  virtual ~WorkerReducer() = default;
  // Folds one batch of records into the reducer's results.
  virtual void fold(std::span<const LogRecord> records) = 0;
  // Called once after the last fold, on the same thread, before Reduce
  // learns that the workers are done: the part hands over what it held back.
  virtual void finish() {}
};

// What the pipeline runs its reducer through: Reduce takes every batch from
// input until it is closed, puts its results into output, closes output.
class RecordReducer {
 public:
  virtual ~RecordReducer() = default;
  virtual void Reduce(RecordQueue& input, ResultQueue& output) = 0;

  // A reducer that can fold records on the parse workers gives each worker
  // one of these; the batches it takes are then not put into Reduce's
  // input, which only reports when every worker is done. nullptr (the
  // default): every batch goes to Reduce.
  virtual std::unique_ptr<WorkerReducer> makeWorkerReducer() { return nullptr; }
};

}  // namespace geotally
