#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "logformat/line_format.h"
#include "logformat/log_layout.h"
#include "logformat/record_batch.h"
#include "logformat/record_reducer.h"
#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

// The longest line read, its line feed not counted (a carriage return is).
// A longer line, often a file that is no log at all, ends the run rather than
// all of memory.
inline constexpr std::size_t kLongestLineBytes = 256 * 1024 * 1024;

struct PipelineLimits {
  // Parse threads; 0: one per usable CPU, but one fewer for a stream that
  // decodes (when there are two or more), and at most 10.
  std::size_t workers = 0;
  // Bytes of input per batch (grows for longer lines). Half a megabyte
  // hands over a thousand or two lines at a time: fewer hand-overs wake
  // fewer threads, and the blocks in flight still fit in a few MiB.
  std::size_t blockBytes = 512 * 1024;
  std::size_t maxLineBytes = kLongestLineBytes;
};

// One run of the parse pipeline: a reader thread cuts the stream into blocks
// of whole lines, parse workers turn each block into a batch of records and
// fold it through their part of the reducer, and a reader that decodes
// parses and folds blocks too while the workers are behind. Once every part
// has finished, the reducer's own thread makes the results.
//
// Batches are recycled through a pool of a fixed size, so no more than that
// many blocks are ever held, however long the stream is.
//
// A stage that cannot go on (an allocation or a thread start failed) stops
// every stage: each queue is closed, each thread ends, and finish() says why.
class ParsePipeline {
 public:
  ParsePipeline(ByteStream& stream, const LineFormat& format, RecordReducer& reducer,
                PipelineLimits limits);
  ParsePipeline(ByteStream& stream, const LogLayout& layout, RecordReducer& reducer,
                PipelineLimits limits);
  ParsePipeline(const ParsePipeline&) = delete;
  ParsePipeline& operator=(const ParsePipeline&) = delete;
  // Stops every stage and waits for every thread.
  ~ParsePipeline();

  // Take results until it reports the close.
  ResultQueue& results() { return results_; }

  // Waits for every thread to finish; the failure that ended the run early
  // (no memory, no thread), else the read failure that ended the stream, if
  // one did. Call after the result queue has closed.
  Status finish();

  // Lines read from the stream, and those of them that matched the format.
  // Call after finish().
  std::uint64_t linesRead() const { return linesRead_; }
  std::uint64_t linesMatched() const { return linesMatched_; }

  std::size_t workerCount() const { return workers_.size(); }
  std::size_t batchCount() const { return batchCount_; }

 private:
  // Exactly one of format and json is given.
  ParsePipeline(ByteStream& stream, const LineFormat* format, const JsonLayout* json,
                RecordReducer& reducer, PipelineLimits limits);
  void startThreads(RecordReducer& reducer);
  // Runs one stage, on whatever thread; a failure that ends the run stops
  // every stage instead of escaping.
  template <typename Stage>
  void runStage(Stage stage);
  // Closes every queue, so that each stage's next wait returns at once.
  void stop();
  void readBlocks();
  // What reading into one block found.
  struct BlockFill {
    std::size_t size;         // bytes in the block
    std::size_t lastLineEnd;  // one past its last "\n"; 0 while none
    bool streamEnded;
  };
  BlockFill fillBlock(std::vector<char>& bytes, std::size_t carried);
  enum class Lending { none, filled, streamEnded };
  Lending lendBlock(RecordBatch& batch, std::size_t& carried);
  bool copyLentPiece(const LentBytes& lent, std::vector<char>& bytes, std::size_t& carried);
  std::unique_ptr<RecordBatch> takeEmptyBatch();
  void growForLongLine(std::vector<char>& bytes) const;
  Error lineTooLongError() const;
  struct LineCount {
    std::uint64_t read = 0;
    std::uint64_t matched = 0;
  };
  // Parses a block's lines into its records; how many lines it held.
  std::uint64_t parseLines(RecordBatch& batch) const;
  // parseLines, and again from a copy when lent bytes were cut under it.
  std::uint64_t parseBlock(RecordBatch& batch);
  std::uint64_t parseAgain(RecordBatch& batch);
  // A worker's read failure ends the stream.
  void failReading(const Error& error);
  template <typename Scanner>
  static std::uint64_t matchLines(Scanner&& lines, RecordBatch& batch);
  // Each thread adds its lines once, when it is done.
  void countLines(const LineCount& count);
  // The reader's own parse of a block, while the workers are behind.
  void parseHere(RecordBatch& batch, LineCount& parsedHere);
  void parseBlocks(WorkerReducer& workerReducer);
  void joinAll();

  ByteStream& stream_;
  const LineFormat* const format_;
  const JsonLayout* const json_;
  const std::size_t maxLineBytes_;
  const std::size_t blockBytes_;
  const std::size_t plannedWorkers_;
  const std::size_t batchCount_;
  const std::size_t lentBlockBytes_;  // the most a lent block holds

  BatchQueue pool_;    // empty batches
  BatchQueue filled_;  // blocks of lines, not yet parsed
  WorkersDone workersDone_;
  ResultQueue results_;
  std::atomic<std::size_t> runningWorkers_;
  std::atomic<std::uint64_t> linesRead_ = 0;
  std::atomic<std::uint64_t> linesMatched_ = 0;
  std::optional<Error> readFailure_;  // written by the reader before it closes filled_
  std::mutex workerFailureMutex_;
  std::optional<Error> workerFailure_;  // the first a worker met, rereading a block
  std::atomic<bool> workerFailed_ = false;
  // Why a stage stopped the run early. Plain flags, since making an Error
  // may itself need memory that is not there.
  std::atomic<bool> outOfMemory_ = false;
  std::atomic<int> threadStartErrno_ = 0;

  std::thread reader_;
  std::vector<std::unique_ptr<WorkerReducer>> workerReducers_;  // one per worker
  // The reader's, beside the workers', for a stream that decodes: the reader
  // parses blocks itself while the workers are behind.
  std::unique_ptr<WorkerReducer> readerReducer_;
  std::vector<std::thread> workers_;
  std::thread reducerThread_;
};

// Starts a pipeline over stream and returns at once; the results arrive on
// its result queue. stream, format (or layout) and reducer must outlive the
// pipeline.
std::unique_ptr<ParsePipeline> RunParsePipeline(ByteStream& stream, const LineFormat& format,
                                                RecordReducer& reducer, PipelineLimits limits = {});
std::unique_ptr<ParsePipeline> RunParsePipeline(ByteStream& stream, const LogLayout& layout,
                                                RecordReducer& reducer, PipelineLimits limits = {});

}  // namespace geotally
