#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "logformat/log_record.h"
#include "support/bounded_queue.h"
#include "support/byte_stream.h"

namespace geotally {

// One block of the input stream and the records parsed from its lines. The
// records are views into the block, so the two travel together and a batch is
// reused as a whole: its buffers keep their capacity from block to block.
// The block is the batch's own bytes, or bytes the stream lent where they
// lie, which the batch holds until it is done with them.
class RecordBatch {
 public:
  std::span<const LogRecord> records() const { return {records_.data(), recordCount_}; }

 private:
  friend class ParsePipeline;

  std::string_view text() const { return {block(), size_}; }
  std::span<char> writableText() { return {block(), size_}; }
  const char* block() const { return region_ ? lent_ : bytes_.data(); }
  char* block() { return region_ ? lent_ : bytes_.data(); }
  void lend(std::span<char> bytes, std::shared_ptr<const LentRegion> region) {
    lent_ = bytes.data();
    size_ = bytes.size();
    region_ = std::move(region);
  }
  // The record after the used ones, still holding whatever it held before:
  // LineFormat::Match replaces all of it.
  LogRecord& nextRecord();
  void keepRecord() { ++recordCount_; }

  std::vector<char> bytes_;  // whole lines, but for the stream's last block
  char* lent_ = nullptr;     // the block in place of bytes_, while region_ is held
  std::shared_ptr<const LentRegion> region_;
  std::size_t size_ = 0;
  bool atStreamEnd_ = false;
  std::vector<LogRecord> records_;
  std::size_t recordCount_ = 0;
};

using BatchQueue = BoundedQueue<std::unique_ptr<RecordBatch>>;

}  // namespace geotally
