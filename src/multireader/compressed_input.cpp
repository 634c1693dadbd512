#include "multireader/compressed_input.h"

#include <algorithm>
#include <cstring>

namespace geotally {

CompressedInput::CompressedInput(FileReader& file, std::span<std::uint8_t> storage)
    : file_(&file),
      storage_(storage),
      chunkSize_(storage.size() - kMaxUnread),
      begin_(kMaxUnread),
      end_(kMaxUnread) {}

CompressedInput::CompressedInput(std::span<std::uint8_t> storage, std::size_t filled)
    : file_(nullptr),
      storage_(storage),
      chunkSize_(storage.size() - kMaxUnread),
      begin_(kMaxUnread),
      end_(kMaxUnread + filled) {}

// Lowers begin_ and writes the bytes there: just after a refill begin_ is 8, so three bytes land
// at 5 to 7 and are served next.
void CompressedInput::unread(std::span<const std::uint8_t> bytes) {
  // The room in front of the chunk guarantees begin_ >= kMaxUnread.
  begin_ -= bytes.size();
  std::memcpy(storage_.data() + begin_, bytes.data(), bytes.size());
}

Result<std::size_t> CompressedInput::refill(std::size_t limit) {
  begin_ = kMaxUnread;
  end_ = kMaxUnread;
  if (file_ == nullptr) return 0;
  std::span<char> room(reinterpret_cast<char*>(storage_.data() + begin_),
                       std::min(limit, chunkSize_));
  Result<std::size_t> count = file_->readSome(room);
  if (count) end_ += *count;
  return count;
}

Result<std::size_t> CompressedInput::readFull(std::span<std::uint8_t> out, FillSize fillSize) {
  std::size_t copied = 0;
  while (copied < out.size()) {
    if (begin_ == end_) {
      std::size_t needed = out.size() - copied;
      // With onlyNeeded, a request for 10 bytes on an empty window asks the file for 10, leaving
      // its position right behind them. A short read brings another round for the rest.
      Result<std::size_t> count = refill(fillSize == FillSize::chunk ? chunkSize_ : needed);
      if (!count) return std::unexpected(std::move(count.error()));
      if (*count == 0) break;
    }
    std::size_t count = std::min(out.size() - copied, end_ - begin_);
    std::memcpy(out.data() + copied, storage_.data() + begin_, count);
    begin_ += count;
    copied += count;
  }
  return copied;
}

Result<std::size_t> CompressedInput::skip(std::size_t count) {
  std::size_t skipped = 0;
  while (skipped < count) {
    if (begin_ == end_) {
      Result<std::size_t> refilled = refill();
      if (!refilled) return std::unexpected(std::move(refilled.error()));
      if (*refilled == 0) break;
    }
    const std::size_t step = std::min(count - skipped, end_ - begin_);
    begin_ += step;
    skipped += step;
  }
  return skipped;
}

Result<bool> CompressedInput::atEnd() {
  if (begin_ != end_) return false;
  // The bytes fetched here stay in the window for the next read.
  Result<std::size_t> count = refill();
  if (!count) return std::unexpected(std::move(count.error()));
  return *count == 0;
}

}  // namespace geotally
