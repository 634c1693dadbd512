#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "logformat/log_record.h"
#include "support/bounded_queue.h"

namespace geotally {

// What Reduce learns of the parse workers: each folds its own batches
// through its WorkerReducer, so no records come this way, only the news
// that every worker is done, or that the run has stopped early.
class WorkersDone {
 public:
  enum class Closed { workersDone, stopped };

  // Waits until it is closed: true once every worker is done, false
  // when the run stopped early, with workers that may still be folding and
  // no results worth making.
  bool waitUntilClosed() {
    std::unique_lock lock(mutex_);
    closedChanged_.wait(lock, [this] { return closed_.has_value(); });
    return *closed_ == Closed::workersDone;
  }
  // The first close counts.
  void close(Closed how) {
    {
      std::lock_guard lock(mutex_);
      if (!closed_) closed_ = how;
    }
    closedChanged_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable closedChanged_;
  std::optional<Closed> closed_;
};

// Results of a reducer; the reducer closes it when it has put its last one.
using ResultQueue = BoundedQueue<LogRecord>;

// The part of a reducer that runs on a parse worker's own thread: it takes
// each batch of records right after the worker has parsed it, so that no
// batch travels to another thread. One per worker, and one for a reader
// that decodes and parses blocks itself while the workers are behind.
class WorkerReducer {
 public:
  virtual ~WorkerReducer() = default;
  // Folds one batch of records into the reducer's results.
  virtual void fold(std::span<const LogRecord> records) = 0;
  // Called once after the last fold, on the same thread, before Reduce
  // learns that the workers are done: the part hands over what it held back.
  virtual void finish() {}
};

// What the pipeline runs its reducer through. Each parse worker folds its
// records through a part of its own; Reduce, on a thread of its own, waits
// until workersDone is closed, which happens once every part has finished,
// then puts its results into output and closes it. After a stop output is
// closed already, and Reduce need only return.
class RecordReducer {
 public:
  virtual ~RecordReducer() = default;
  // Made before any thread starts, one for each part.
  virtual std::unique_ptr<WorkerReducer> makeWorkerReducer() = 0;
  virtual void Reduce(WorkersDone& workersDone, ResultQueue& output) = 0;
};

}  // namespace geotally
