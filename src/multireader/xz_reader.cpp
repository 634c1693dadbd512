#include "multireader/xz_reader.h"

#include "multireader/decode_workspace.h"
#include "multireader/stream_decoder.h"
#include "multireader/xz_stream.h"
#include "support/system_error.h"

namespace geotally {

namespace {

Error corruptXzError() { return Error("xz: corrupt compressed data"); }

Error xzError(lzma_ret outcome) {
  switch (outcome) {
    case LZMA_FORMAT_ERROR:
      return Error("xz: invalid header");
    case LZMA_OPTIONS_ERROR:
      return Error("xz: unsupported options");
    case LZMA_MEMLIMIT_ERROR:
      return Error("xz: needs more than 128 MiB of memory");
    case LZMA_MEM_ERROR:
      return outOfMemoryError();
    case LZMA_BUF_ERROR:  // no progress possible: the input has run out
      return unexpectedEndOfFileError();
    default:
      return corruptXzError();
  }
}

class XzReader : public StreamDecoder {
 public:
  explicit XzReader(FileReader& file) : StreamDecoder(file) {}

 private:
  Status start() override {
    stream_ = &workspace_->xz().stream;
    // Reuses the dictionary a file before this one left, where it is large
    // enough.
    const lzma_ret outcome = lzma_stream_decoder(stream_, kXzMemoryLimit, LZMA_CONCATENATED);
    if (outcome != LZMA_OK) return std::unexpected(xzError(outcome));
    return {};
  }

  DecodeStep step(std::span<const std::uint8_t> in, std::span<char> out, bool inputEnded) override {
    stream_->next_in = in.data();
    stream_->avail_in = in.size();
    stream_->next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream_->avail_out = out.size();
    // Told that the input has ended, the decoder says whether the last
    // stream was whole.
    const lzma_ret outcome = lzma_code(stream_, inputEnded ? LZMA_FINISH : LZMA_RUN);
    DecodeStep step{in.size() - stream_->avail_in, out.size() - stream_->avail_out,
                    outcome == LZMA_STREAM_END};
    if (outcome != LZMA_OK && outcome != LZMA_STREAM_END) step.failure = xzError(outcome);
    return step;
  }

  Error corruptDataError() const override { return corruptXzError(); }

  lzma_stream* stream_ = nullptr;  // the workspace's
};

}  // namespace

std::unique_ptr<Decoder> newXzReader(FileReader& file) { return std::make_unique<XzReader>(file); }

}  // namespace geotally
