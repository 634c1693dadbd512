#include "multireader/concatenated_stream.h"

namespace geotally {

ReadResult ConcatenatedStream::Read(std::span<char> buffer) {
  while (current_ < sources_.size()) {
    lastRead_ = current_;
    ReadResult result = sources_[current_]->Read(buffer);
    if (result.status != ReadStatus::end) return result;
    ++current_;
    if (result.count > 0) {
      // Bytes that came together with a source's end go out as ok unless that source was the last.
      result.status = current_ == sources_.size() ? ReadStatus::end : ReadStatus::ok;
      return result;
    }
  }
  return {0, ReadStatus::end, std::nullopt};
}

LentBytes ConcatenatedStream::lend(std::size_t maxBytes) {
  for (; current_ < sources_.size(); ++current_) {
    lastRead_ = current_;
    LentBytes lent = sources_[current_]->lend(maxBytes);
    if (!lent.sourceEnded) return lent;
  }
  return {};
}

std::string_view ConcatenatedStream::currentPath() const {
  return lastRead_ < sources_.size() ? sources_[lastRead_]->currentPath() : std::string_view();
}

}  // namespace geotally
