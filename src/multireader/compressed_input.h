#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "multireader/file_reader.h"
#include "support/error.h"

namespace geotally {

// How much of the file one refill asks for.
enum class FillSize {
  chunk,      // a whole chunk: the normal way while decoding
  onlyNeeded  // just the bytes the current request lacks, so nothing beyond
              // them is read (the header checked at open time)
};

// The bytes of a compressed file not yet decoded: a window over one chunk read
// from the file, refilled once it has been used up.
class CompressedInput {
 public:
  // The most bytes that unread() can put back.
  static constexpr std::size_t kMaxUnread = 8;

  // Reads into `storage`, which the caller owns and which must be longer than
  // kMaxUnread: its first kMaxUnread bytes take the put-back bytes, the rest
  // one chunk of the file.
  CompressedInput(FileReader& file, std::span<std::uint8_t> storage);
  // A window over the `filled` bytes that follow the put-back room in
  // storage, with no file behind them: refills find the end.
  CompressedInput(std::span<std::uint8_t> storage, std::size_t filled);

  std::span<std::uint8_t> available() const { return storage_.subspan(begin_, end_ - begin_); }
  void consume(std::size_t count) { begin_ += count; }

  // Puts back up to kMaxUnread bytes just taken from the window, even when
  // they were taken before the last refill.
  void unread(std::span<const std::uint8_t> bytes);

  // Replaces the used-up window with the next bytes of the file, at most a
  // chunk and at most `limit`; gives their count, 0 at the end of the file.
  Result<std::size_t> refill(std::size_t limit = std::numeric_limits<std::size_t>::max());

  // Fills `out` and gives the count taken, which is short only where the file
  // ends. Fails only with a read error.
  Result<std::size_t> readFull(std::span<std::uint8_t> out, FillSize fillSize);

  // Whether any byte follows; reads the next chunk to find out.
  Result<bool> atEnd();

  // Takes and drops `count` bytes; gives the count dropped, which is short
  // only where the file ends.
  Result<std::size_t> skip(std::size_t count);

  // The bytes taken from the window so far, while it has not been refilled.
  std::size_t takenFromWindow() const { return begin_ - kMaxUnread; }

 private:
  FileReader* file_;  // none behind a window over bytes read before
  std::span<std::uint8_t> storage_;
  std::size_t chunkSize_;
  std::size_t begin_;
  std::size_t end_;
};

}  // namespace geotally
