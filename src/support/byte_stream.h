#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "support/error.h"

namespace geotally {

enum class ReadStatus {
  ok,      // more data may follow
  end,     // the stream is exhausted
  failed,  // the stream failed; `error` says why
};

struct ReadResult {
  std::size_t count = 0;  // bytes placed at the start of the buffer
  ReadStatus status = ReadStatus::ok;
  std::optional<Error> error;  // set exactly when status is failed
};

// A source of bytes read front to back. A read gives some bytes, or some
// bytes together with the end or a failure, or no bytes with the end or a
// failure. Reads come from one thread at a time.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual ReadResult Read(std::span<char> buffer) = 0;
  // The path of the file that the last Read's bytes came from, for messages
  // about them; empty for a stream that is not read from files.
  virtual std::string_view currentPath() const { return {}; }
  // Whether reading costs the reading thread real work, such as decoding
  // compressed data, rather than mostly copying.
  virtual bool decodes() const { return false; }
};

}  // namespace geotally
