#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/byte_stream.h"

namespace geotally::testing {

// A byte stream over a string, handing out at most chunkSize bytes a read,
// and optionally failing once failAt bytes have been given out.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::string text, std::size_t chunkSize = 1 << 20,
                        std::optional<std::size_t> failAt = std::nullopt)
      : owned_(std::move(text)), text_(owned_), chunkSize_(chunkSize), failAt_(failAt) {}

  // A stream over text kept alive by the caller, for texts too large to copy
  // for every run.
  static MemoryStream over(std::string_view text, std::size_t chunkSize = 1 << 20) {
    return MemoryStream(Borrowed{}, text, chunkSize);
  }

  ReadResult Read(std::span<char> buffer) override {
    ++reads_;
    if (ended_) ++readsAfterEnd_;
    const std::size_t limit = failAt_ ? std::min(*failAt_, text_.size()) : text_.size();
    const std::size_t offset = offset_.load();
    const std::size_t count = std::min({buffer.size(), chunkSize_, limit - offset});
    std::memcpy(buffer.data(), text_.data() + offset, count);
    offset_.store(offset + count);
    ReadResult result{count, ReadStatus::ok, std::nullopt};
    if (offset + count == limit) {
      ended_ = true;
      if (failAt_) {
        result.status = ReadStatus::failed;
        result.error = Error("read test stream: input/output error");
      } else {
        result.status = ReadStatus::end;
      }
    }
    return result;
  }

  std::size_t bytesGiven() const { return offset_; }
  std::size_t readsAfterEnd() const { return readsAfterEnd_; }

 private:
  struct Borrowed {};
  MemoryStream(Borrowed, std::string_view text, std::size_t chunkSize)
      : text_(text), chunkSize_(chunkSize) {}

  std::string owned_;
  std::string_view text_;
  std::size_t chunkSize_;
  std::optional<std::size_t> failAt_;
  std::atomic<std::size_t> offset_ = 0;  // also read by the test's thread
  std::size_t reads_ = 0;
  std::size_t readsAfterEnd_ = 0;
  bool ended_ = false;
};

}  // namespace geotally::testing
