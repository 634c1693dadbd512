#pragma once

#include <cstddef>
#include <memory>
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

// Where lent bytes lie, such as a window of a file mapped into memory; the
// bytes stay there while a holder of the region keeps it.
class LentRegion {
 public:
  virtual ~LentRegion() = default;
  // Whether bytes lent from this region have been the file's own all along:
  // not when the file was cut under them, so that they read as zeros or as
  // whatever was written there anew. Asked after they were used.
  virtual bool intact(std::span<const char> bytes) const = 0;
  // Those bytes read again from the file into `into`, as large as they are:
  // what a read at their place in the file gives now, which is fewer bytes
  // where the file now ends within them, or a failure.
  virtual ReadResult reread(std::span<const char> bytes, std::span<char> into) const = 0;
};

// Bytes of a stream lent where they lie instead of copied: writable, and
// the caller's to change, as a copy would be. Nothing is lent when `bytes`
// is empty.
struct LentBytes {
  std::span<char> bytes;
  std::shared_ptr<const LentRegion> region;
  // Set by a single source that lends nothing because it has ended, so that
  // a stream of sources goes on to the next one.
  bool sourceEnded = false;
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

  // Up to maxBytes of the stream's next bytes, lent where they lie, which
  // they stay until taken with takeLent(count) of them; the same bytes again
  // until then. Nothing lent where the stream cannot lend (Read then).
  virtual LentBytes lend(std::size_t /*maxBytes*/) { return {}; }
  // Takes the first `count` bytes of those lent last, as a Read of them would.
  virtual void takeLent(std::size_t /*count*/) {}
};

}  // namespace geotally
