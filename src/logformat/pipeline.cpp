#include "logformat/pipeline.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "logformat/json_lines.h"
#include "logformat/line_scanner.h"
#include "support/out_of_memory.h"
#include "support/system_error.h"
#include "support/usable_cpus.h"

namespace geotally {

LogRecord& RecordBatch::nextRecord() {
  if (recordCount_ == records_.size()) records_.emplace_back();
  return records_[recordCount_];
}

namespace {

// One parse worker per CPU; but a reader that decodes keeps a CPU busy on
// its own, and a worker more than the CPUs left only adds switching
// between threads.
std::size_t workerCountFor(const PipelineLimits& limits, const ByteStream& stream) {
  if (limits.workers != 0) return limits.workers;
  const std::size_t cpus = usableCpus();
  const std::size_t forWorkers = stream.decodes() && cpus > 1 ? cpus - 1 : cpus;
  return std::clamp<std::size_t>(forWorkers, 1, 10);
}

// The bytes of text up to and with its last line end; 0 without one.
std::size_t throughLastLineEnd(std::span<const char> text) {
  const void* newline = memrchr(text.data(), '\n', text.size());
  if (newline == nullptr) return 0;
  return static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
}

// Enough batches that the reader can fill one while every worker parses one,
// with a little slack on each queue.
std::size_t batchCountFor(std::size_t workers) { return 2 * workers + 2; }

// Lent blocks keep the file's mapped pages in memory until they are parsed,
// whole windows of them at a time, so with many workers they are smaller:
// all the batches' blocks together lie within this many bytes of the file.
constexpr std::size_t kLentBytesInFlight = 8 << 20;

}  // namespace

ParsePipeline::ParsePipeline(ByteStream& stream, const LineFormat& format, RecordReducer& reducer,
                             PipelineLimits limits)
    : ParsePipeline(stream, &format, nullptr, reducer, limits) {}

ParsePipeline::ParsePipeline(ByteStream& stream, const LogLayout& layout, RecordReducer& reducer,
                             PipelineLimits limits)
    : ParsePipeline(stream, layout.lineFormat(), layout.jsonLayout(), reducer, limits) {}

ParsePipeline::ParsePipeline(ByteStream& stream, const LineFormat* format, const JsonLayout* json,
                             RecordReducer& reducer, PipelineLimits limits)
    : stream_(stream),
      format_(format),
      json_(json),
      maxLineBytes_(std::max<std::size_t>(limits.maxLineBytes, 1)),
      // No larger than the longest line, so that a line too long always
      // outgrows its block, where the reader notices it.
      blockBytes_(std::clamp<std::size_t>(limits.blockBytes, 1, maxLineBytes_)),
      plannedWorkers_(workerCountFor(limits, stream)),
      batchCount_(batchCountFor(plannedWorkers_)),
      lentBlockBytes_(std::clamp<std::size_t>(kLentBytesInFlight / batchCount_, 1, blockBytes_)),
      pool_(batchCount_),
      filled_(batchCount_),
      results_(1),
      runningWorkers_(plannedWorkers_) {
  for (std::size_t i = 0; i < batchCount_; ++i) pool_.put(std::make_unique<RecordBatch>());
  // Made before any thread starts, Reduce's among them.
  for (std::size_t i = 0; i < plannedWorkers_; ++i) {
    workerReducers_.push_back(reducer.makeWorkerReducer());
  }
  // A reader that decodes has a CPU of its own (see workerCountFor), idle
  // while it waits for the workers; one that only copies would take a CPU
  // from them.
  if (stream.decodes()) readerReducer_ = reducer.makeWorkerReducer();
  // The threads that did start before one would not see the queues closed
  // and end; finish() reports the failure.
  runStage([&] { startThreads(reducer); });
}

void ParsePipeline::startThreads(RecordReducer& reducer) {
  reducerThread_ =
      std::thread([this, &reducer] { runStage([&] { reducer.Reduce(workersDone_, results_); }); });
  for (const std::unique_ptr<WorkerReducer>& part : workerReducers_) {
    WorkerReducer& workerReducer = *part;
    workers_.emplace_back(
        [this, &workerReducer] { runStage([&] { parseBlocks(workerReducer); }); });
  }
  reader_ = std::thread([this] { runStage([this] { readBlocks(); }); });
}

template <typename Stage>
void ParsePipeline::runStage(Stage stage) {
  try {
    catchOutOfMemory(stage, [this] {
      outOfMemory_ = true;
      stop();
    });
  } catch (const std::system_error& error) {
    // What a stage's own threads throw when they cannot be started.
    threadStartErrno_ = error.code().value();
    stop();
  }
}

void ParsePipeline::stop() {
  // The results first: no result made from part of the stream gets out.
  results_.close();
  pool_.close();
  filled_.close();
  workersDone_.close(WorkersDone::Closed::stopped);
}

ParsePipeline::~ParsePipeline() {
  // A caller that stops taking results early, or leaves on an exception,
  // must not leave a thread waiting on a queue forever.
  stop();
  joinAll();
}

Status ParsePipeline::finish() {
  assert(results_.closed());
  joinAll();
  if (outOfMemory_) return std::unexpected(outOfMemoryError());
  if (const int errnum = threadStartErrno_; errnum != 0) {
    return std::unexpected(threadStartError(errnum));
  }
  // A failure found by a worker lies before where the reader had got to.
  if (workerFailure_) return std::unexpected(*workerFailure_);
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

// Fills each batch with as many whole lines as fit in a block and hands it
// to the workers. The piece of a line after the block's last line end moves
// to the start of the next block.
void ParsePipeline::readBlocks() {
  std::unique_ptr<RecordBatch> batch = takeEmptyBatch();
  LineCount parsedHere;     // by this thread, while the workers were behind
  std::size_t carried = 0;  // bytes at the start of batch->bytes_ from the previous block
  // A worker's read failure ends the stream, as the reader's own does.
  while (batch != nullptr && !workerFailed_) {
    batch->recordCount_ = 0;
    batch->atStreamEnd_ = false;
    const Lending lending = lendBlock(*batch, carried);
    if (lending == Lending::streamEnded) {
      batch->atStreamEnd_ = true;
      filled_.put(std::move(batch));
      break;
    }
    if (lending == Lending::filled) {
      if (!filled_.put(std::move(batch))) break;
      batch = takeEmptyBatch();
      continue;
    }
    const BlockFill fill = fillBlock(batch->bytes_, carried);
    batch->atStreamEnd_ = fill.streamEnded;
    batch->size_ = fill.streamEnded ? fill.size : fill.lastLineEnd;
    batch->recordCount_ = 0;
    if (fill.streamEnded) {
      filled_.put(std::move(batch));
      break;
    }
    carried = fill.size - fill.lastLineEnd;
    std::unique_ptr<RecordBatch> next;
    if (readerReducer_ != nullptr) {
      // Every batch is taken: the workers are behind. Rather than wait for
      // one of them, parse this block here, then read on into it.
      if (std::optional<std::unique_ptr<RecordBatch>> free = pool_.tryTake()) {
        next = std::move(*free);
      } else if (!pool_.closed()) {
        parseHere(*batch, parsedHere);
        std::memmove(batch->bytes_.data(), batch->bytes_.data() + fill.lastLineEnd, carried);
        continue;
      }
    }
    if (next == nullptr) next = takeEmptyBatch();
    if (next == nullptr) break;
    if (next->bytes_.size() < std::max(blockBytes_, carried)) {
      next->bytes_.resize(std::max(blockBytes_, carried));
    }
    std::memcpy(next->bytes_.data(), batch->bytes_.data() + fill.lastLineEnd, carried);
    if (!filled_.put(std::move(batch))) break;
    batch = std::move(next);
  }
  // Before the workers can see the end, and so before Reduce can.
  if (readerReducer_ != nullptr) readerReducer_->finish();
  countLines(parsedHere);
  filled_.close();
}

// Fills batch with bytes the stream lends, when it lends any: a block of
// whole lines lent where they lie or, after the piece of a line carried at
// the start of the batch's own bytes, the rest of that line copied after it
// (which is all a line across two files or windows costs). A line longer
// than a block is copied too.
ParsePipeline::Lending ParsePipeline::lendBlock(RecordBatch& batch, std::size_t& carried) {
  // JSON lines are read into the batch's own bytes: parsed where they lie
  // in the page cache, they cost the JSON reader about a tenth more time
  // than the copy saves (the Caddy and Traefik benchmark logs on two CPUs).
  if (json_ != nullptr) return Lending::none;
  for (;;) {
    LentBytes lent = stream_.lend(lentBlockBytes_);
    const std::span<char> bytes = lent.bytes;
    if (bytes.empty()) return Lending::none;
    if (carried == 0) {
      if (const std::size_t size = throughLastLineEnd(bytes); size != 0) {
        stream_.takeLent(size);
        batch.lend(bytes.first(size), std::move(lent.region));
        return Lending::filled;
      }
    }
    if (!copyLentPiece(lent, batch.bytes_, carried)) {
      batch.size_ = carried;
      return Lending::streamEnded;
    }
    if (carried != 0 && batch.bytes_[carried - 1] == '\n') {
      batch.size_ = std::exchange(carried, 0);
      return Lending::filled;
    }
  }
}

// Copies lent bytes up to the first line end after the carried ones, and
// takes them. Checked as a worker checks a lent block, since the copy is
// what is parsed: bytes cut under the copy are read again, as far as the
// file now reaches. False when the stream ends here: the read again failed,
// or the line grew longer than maxLineBytes_, and then none of it is parsed.
bool ParsePipeline::copyLentPiece(const LentBytes& lent, std::vector<char>& bytes,
                                  std::size_t& carried) {
  const void* newline = std::memchr(lent.bytes.data(), '\n', lent.bytes.size());
  std::size_t piece =
      newline != nullptr
          ? static_cast<std::size_t>(static_cast<const char*>(newline) - lent.bytes.data()) + 1
          : lent.bytes.size();
  // One byte past the longest line shows the line too long.
  piece = std::min(piece, maxLineBytes_ + 1 - carried);
  if (bytes.size() < carried + piece) bytes.resize(carried + piece);
  const std::span<char> into(bytes.data() + carried, piece);
  std::memcpy(into.data(), lent.bytes.data(), piece);
  stream_.takeLent(piece);
  std::size_t copied = piece;
  if (!lent.region->intact(lent.bytes.first(piece))) {
    const ReadResult again = lent.region->reread(lent.bytes.first(piece), into);
    if (again.status == ReadStatus::failed) {
      if (!readFailure_) readFailure_ = *again.error;
      return false;
    }
    copied = again.count;
  }
  carried += copied;
  if (carried > maxLineBytes_) {
    if (!readFailure_) readFailure_ = lineTooLongError();
    carried = 0;
    return false;
  }
  return true;
}

// Reads on after the carried bytes until the block is full and holds a line
// end, or the stream ends. A line longer than a block makes the block grow
// until it fits, or ends the stream once it is longer than maxLineBytes_.
ParsePipeline::BlockFill ParsePipeline::fillBlock(std::vector<char>& bytes, std::size_t carried) {
  if (bytes.size() < blockBytes_) bytes.resize(blockBytes_);
  BlockFill fill{carried, 0, false};
  std::size_t scanned = carried;  // no line end before this offset
  while (!fill.streamEnded) {
    if (fill.size == bytes.size()) {
      if (fill.lastLineEnd != 0) break;
      growForLongLine(bytes);
    }
    const ReadResult result =
        stream_.Read(std::span<char>(bytes.data() + fill.size, bytes.size() - fill.size));
    fill.size += result.count;
    if (result.status != ReadStatus::ok) {
      fill.streamEnded = true;
      if (result.status == ReadStatus::failed && result.error) readFailure_ = *result.error;
    }
    if (fill.size > scanned) {
      const std::span<const char> unscanned(bytes.data() + scanned, fill.size - scanned);
      if (const std::size_t through = throughLastLineEnd(unscanned); through != 0) {
        fill.lastLineEnd = scanned + through;
      }
      scanned = fill.size;
    }
    // Only the line at a block's start ever outgrows a block.
    if (fill.lastLineEnd == 0 && fill.size > maxLineBytes_) {
      if (!readFailure_) readFailure_ = lineTooLongError();
      fill.streamEnded = true;
      fill.size = 0;  // none of it is parsed
    }
  }
  return fill;
}

void ParsePipeline::parseHere(RecordBatch& batch, LineCount& parsedHere) {
  parsedHere.read += parseBlock(batch);
  parsedHere.matched += batch.records().size();
  readerReducer_->fold(batch.records());
}

// nullptr once the pipeline has been stopped.
std::unique_ptr<RecordBatch> ParsePipeline::takeEmptyBatch() {
  std::optional<std::unique_ptr<RecordBatch>> taken = pool_.take();
  return taken ? std::move(*taken) : nullptr;
}

// Doubles the block for a line longer than it, but never beyond the longest
// line allowed and the one byte after it that shows the line too long.
void ParsePipeline::growForLongLine(std::vector<char>& bytes) const {
  const std::size_t size = std::min(bytes.size() * 2, maxLineBytes_ + 1);
  bytes.reserve(size);  // exactly: left to itself the vector would take twice that
  bytes.resize(size);
}

Error ParsePipeline::lineTooLongError() const {
  return wrapError(Error("line longer than " + std::to_string(maxLineBytes_) + " bytes"),
                   "error reading log file: " + std::string(stream_.currentPath()));
}

std::uint64_t ParsePipeline::parseBlock(RecordBatch& batch) {
  const std::uint64_t lines = parseLines(batch);
  if (batch.region_ == nullptr || batch.region_->intact({batch.lent_, batch.size_})) return lines;
  return parseAgain(batch);
}

// The lent bytes were cut under the parse, so the records may hold zeros
// or bytes written anew: the block is read again, as far as the file now
// reaches, into the batch's own bytes and parsed from there. A line the cut
// leaves incomplete is left out with whatever the file has no more.
std::uint64_t ParsePipeline::parseAgain(RecordBatch& batch) {
  const std::span<const char> lent(batch.lent_, batch.size_);
  const std::shared_ptr<const LentRegion> region = std::move(batch.region_);
  if (batch.bytes_.size() < lent.size()) batch.bytes_.resize(lent.size());
  const ReadResult again = region->reread(lent, batch.bytes_);
  batch.recordCount_ = 0;
  batch.size_ = 0;
  if (again.status == ReadStatus::failed) {
    failReading(*again.error);
    return 0;
  }
  batch.size_ = throughLastLineEnd({batch.bytes_.data(), again.count});
  return parseLines(batch);
}

void ParsePipeline::failReading(const Error& error) {
  std::lock_guard lock(workerFailureMutex_);
  if (!workerFailure_) workerFailure_ = error;
  workerFailed_ = true;
}

std::uint64_t ParsePipeline::parseLines(RecordBatch& batch) const {
  if (json_ != nullptr) {
    return matchLines(JsonLineScanner(*json_, batch.writableText(), batch.atStreamEnd_), batch);
  }
  return matchLines(LineScanner(*format_, batch.text(), batch.atStreamEnd_), batch);
}

template <typename Scanner>
std::uint64_t ParsePipeline::matchLines(Scanner&& lines, RecordBatch& batch) {
  std::uint64_t count = 0;
  for (; !lines.done(); ++count) {
    if (lines.matchNext(batch.nextRecord())) batch.keepRecord();
  }
  return count;
}

void ParsePipeline::countLines(const LineCount& count) {
  linesRead_.fetch_add(count.read, std::memory_order_relaxed);
  linesMatched_.fetch_add(count.matched, std::memory_order_relaxed);
}

void ParsePipeline::parseBlocks(WorkerReducer& workerReducer) {
  LineCount lines;
  while (std::optional<std::unique_ptr<RecordBatch>> taken = filled_.take()) {
    RecordBatch& batch = **taken;
    lines.read += parseBlock(batch);
    lines.matched += batch.records().size();
    workerReducer.fold(batch.records());
    batch.region_.reset();  // so that its window may go
    pool_.put(std::move(*taken));
  }
  workerReducer.finish();
  countLines(lines);
  // The last worker out tells Reduce: every part has finished by now.
  if (runningWorkers_.fetch_sub(1) == 1) workersDone_.close(WorkersDone::Closed::workersDone);
}

std::unique_ptr<ParsePipeline> RunParsePipeline(ByteStream& stream, const LineFormat& format,
                                                RecordReducer& reducer, PipelineLimits limits) {
  return std::make_unique<ParsePipeline>(stream, format, reducer, limits);
}

std::unique_ptr<ParsePipeline> RunParsePipeline(ByteStream& stream, const LogLayout& layout,
                                                RecordReducer& reducer, PipelineLimits limits) {
  return std::make_unique<ParsePipeline>(stream, layout, reducer, limits);
}

}  // namespace geotally
