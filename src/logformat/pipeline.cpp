#include "logformat/pipeline.h"

#include <algorithm>
#include <cstring>

#include "logformat/line_splitter.h"

namespace geotally {

LogRecord& RecordBatch::nextRecord() {
  if (recordCount_ == records_.size()) records_.emplace_back();
  return records_[recordCount_];
}

namespace {

std::size_t workerCountFor(const PipelineLimits& limits) {
  if (limits.workers != 0) return limits.workers;
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 10);
}

// Enough batches that the reader can fill one while every worker parses one
// and the reducer folds one, with a little slack on each queue.
std::size_t batchCountFor(std::size_t workers) { return 2 * workers + 2; }

}  // namespace

ParsePipeline::ParsePipeline(ByteStream& stream, const LineFormat& format, RecordReducer& reducer,
                             PipelineLimits limits)
    : stream_(stream),
      format_(format),
      blockBytes_(std::max<std::size_t>(limits.blockBytes, 1)),
      batchCount_(batchCountFor(workerCountFor(limits))),
      pool_(batchCount_),
      filled_(batchCount_),
      parsed_(batchCount_),
      recordQueue_(parsed_, pool_),
      results_(1),
      runningWorkers_(workerCountFor(limits)) {
  for (std::size_t i = 0; i < batchCount_; ++i) pool_.put(std::make_unique<RecordBatch>());
  const std::size_t workerCount = runningWorkers_.load();
  // Made before any thread starts, Reduce's among them.
  for (std::size_t i = 0; i < workerCount; ++i) {
    std::unique_ptr<WorkerReducer> workerReducer = reducer.makeWorkerReducer();
    if (workerReducer) workerReducers_.push_back(std::move(workerReducer));
  }
  reducerThread_ = std::thread([this, &reducer] { reducer.Reduce(recordQueue_, results_); });
  for (std::size_t i = 0; i < workerCount; ++i) {
    WorkerReducer* workerReducer = i < workerReducers_.size() ? workerReducers_[i].get() : nullptr;
    workers_.emplace_back([this, workerReducer] { parseBlocks(workerReducer); });
  }
  reader_ = std::thread([this] { readBlocks(); });
}

ParsePipeline::~ParsePipeline() {
  // A caller that stops taking results early must not leave the reducer
  // waiting on a put forever.
  results_.close();
  joinAll();
}

Status ParsePipeline::finish() {
  joinAll();
  if (readFailure_) return std::unexpected(*readFailure_);
  return {};
}

void ParsePipeline::joinAll() {
  if (reader_.joinable()) reader_.join();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  if (reducerThread_.joinable()) reducerThread_.join();
}

// Fills each batch with as many whole lines as fit in a block. The piece of
// a line after the block's last line end moves to the start of the next
// block; a line longer than a block makes the block grow until it fits.
void ParsePipeline::readBlocks() {
  std::unique_ptr<RecordBatch> batch = *pool_.take();
  std::size_t carried = 0;  // bytes at the start of batch->bytes_ from the previous block
  bool streamEnded = false;
  while (!streamEnded) {
    std::vector<char>& bytes = batch->bytes_;
    if (bytes.size() < blockBytes_) bytes.resize(blockBytes_);
    std::size_t size = carried;
    std::size_t scanned = carried;  // no line end before this offset
    std::size_t lastLineEnd = 0;    // one past the last "\n" found; 0 while none
    while (!streamEnded) {
      if (size == bytes.size()) {
        if (lastLineEnd != 0) break;
        bytes.resize(bytes.size() * 2);  // a line longer than the block
      }
      ReadResult result = stream_.Read(std::span<char>(bytes.data() + size, bytes.size() - size));
      size += result.count;
      if (result.status != ReadStatus::ok) {
        streamEnded = true;
        if (result.status == ReadStatus::failed && result.error) readFailure_ = *result.error;
      }
      if (size > scanned) {
        const char* begin = bytes.data() + scanned;
        const void* newline = memrchr(begin, '\n', size - scanned);
        if (newline != nullptr) {
          lastLineEnd = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.data()) + 1;
        }
        scanned = size;
      }
    }
    batch->atStreamEnd_ = streamEnded;
    batch->size_ = streamEnded ? size : lastLineEnd;
    batch->recordCount_ = 0;
    if (streamEnded) {
      filled_.put(std::move(batch));
      break;
    }
    std::unique_ptr<RecordBatch> next = *pool_.take();
    carried = size - lastLineEnd;
    if (next->bytes_.size() < std::max(blockBytes_, carried)) {
      next->bytes_.resize(std::max(blockBytes_, carried));
    }
    std::memcpy(next->bytes_.data(), batch->bytes_.data() + lastLineEnd, carried);
    filled_.put(std::move(batch));
    batch = std::move(next);
  }
  filled_.close();
}

void ParsePipeline::parseBlocks(WorkerReducer* workerReducer) {
  while (std::optional<std::unique_ptr<RecordBatch>> taken = filled_.take()) {
    RecordBatch& batch = **taken;
    forEachLine(batch.text(), batch.atStreamEnd_, [&](std::string_view line) {
      if (format_.Match(line, batch.nextRecord())) batch.keepRecord();
    });
    if (workerReducer != nullptr) {
      workerReducer->reduce(batch.records());
      pool_.put(std::move(*taken));
    } else {
      parsed_.put(std::move(*taken));
    }
  }
  // The last worker out closes the record queue: every batch is in it by now.
  if (runningWorkers_.fetch_sub(1) == 1) parsed_.close();
}

std::unique_ptr<ParsePipeline> RunParsePipeline(ByteStream& stream, const LineFormat& format,
                                                RecordReducer& reducer, PipelineLimits limits) {
  return std::make_unique<ParsePipeline>(stream, format, reducer, limits);
}

}  // namespace geotally
