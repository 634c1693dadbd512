#pragma once

#include <cstddef>
#include <memory>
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
  std::span<char> writableText() { return {bytes_.data(), size_}; }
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

}  // namespace geotally
