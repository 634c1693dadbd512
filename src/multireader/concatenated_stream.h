#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "support/byte_stream.h"

namespace geotally {

// Reads its sources one after another as one stream, passing their bytes on
// as they come: nothing is put between two sources, and one Read never gives
// bytes of two sources. A source's failure is passed on and the source stays
// current, so later Reads ask it again and never reach the sources after it.
class ConcatenatedStream : public ByteStream {
 public:
  // The sources must outlive the stream.
  explicit ConcatenatedStream(std::vector<ByteStream*> sources) : sources_(std::move(sources)) {}

  ReadResult Read(std::span<char> buffer) override;
  std::string_view currentPath() const override;
  // From the current source, or the next ones as each ends.
  LentBytes lend(std::size_t maxBytes) override;
  void takeLent(std::size_t count) override { sources_[current_]->takeLent(count); }

 private:
  std::vector<ByteStream*> sources_;
  std::size_t current_ = 0;
  std::size_t lastRead_ = 0;  // the source that the last Read read from
};

}  // namespace geotally
