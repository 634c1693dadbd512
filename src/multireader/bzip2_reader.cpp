#include "multireader/bzip2_reader.h"

#include <bzlib.h>

#include <algorithm>
#include <limits>

#include "multireader/stream_decoder.h"
#include "support/system_error.h"

namespace geotally {

namespace {

Error corruptBzip2Error() { return Error("bzip2: corrupt compressed data"); }

Error bzip2Error(int outcome) {
  switch (outcome) {
    case BZ_DATA_ERROR_MAGIC:
      return Error("bzip2: invalid header");
    case BZ_MEM_ERROR:
      return outOfMemoryError();
    default:
      return corruptBzip2Error();
  }
}

// libbz2 decodes one stream per set-up, so each stream of the file gets one
// of its own; its block buffers (up to 3.6 MB) are freed as soon as the
// stream or the file is done.
class Bzip2Reader : public StreamDecoder {
 public:
  explicit Bzip2Reader(FileReader& file) : StreamDecoder(file) {}
  ~Bzip2Reader() override { release(); }

 private:
  Status start() override { return startStream(); }

  DecodeStep step(std::span<const std::uint8_t> in, std::span<char> out, bool inputEnded) override {
    if (streamEnded_) {
      // Between streams: the file may end here, or the next stream begin.
      if (in.empty()) return DecodeStep{0, 0, inputEnded};
      release();
      if (Status started = startStream(); !started)
        return DecodeStep{.failure = std::move(started.error())};
    }
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    stream_.avail_in = clamp(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = clamp(out.size());
    const int outcome = BZ2_bzDecompress(&stream_);
    DecodeStep step{clamp(in.size()) - stream_.avail_in, clamp(out.size()) - stream_.avail_out};
    if (outcome == BZ_STREAM_END) {
      streamEnded_ = true;
    } else if (outcome != BZ_OK) {
      step.failure = bzip2Error(outcome);
    }
    return step;
  }

  Error corruptDataError() const override { return corruptBzip2Error(); }

  void release() override {
    if (started_) BZ2_bzDecompressEnd(&stream_);
    started_ = false;
  }

  Status startStream() {
    stream_ = bz_stream{};
    const int outcome = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (outcome != BZ_OK) return std::unexpected(bzip2Error(outcome));
    started_ = true;
    streamEnded_ = false;
    return {};
  }

  // The library counts in unsigned int; a step takes no more than that.
  static unsigned clamp(std::size_t size) {
    return static_cast<unsigned>(std::min<std::size_t>(size, std::numeric_limits<unsigned>::max()));
  }

  bz_stream stream_{};
  bool started_ = false;
  bool streamEnded_ = false;
};

}  // namespace

std::unique_ptr<Decoder> newBzip2Reader(FileReader& file) {
  return std::make_unique<Bzip2Reader>(file);
}

}  // namespace geotally
