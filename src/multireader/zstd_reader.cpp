#include "multireader/zstd_reader.h"

#include <zstd.h>
#include <zstd_errors.h>

#include "multireader/decode_workspace.h"
#include "multireader/stream_decoder.h"
#include "support/system_error.h"

namespace geotally {

namespace {

Error zstdError(std::size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_prefix_unknown:
      return Error("zstd: invalid header");
    case ZSTD_error_checksum_wrong:
      return Error("zstd: invalid checksum");
    case ZSTD_error_frameParameter_windowTooLarge:
      return Error("zstd: window larger than 128 MiB");
    case ZSTD_error_memory_allocation:
      return outOfMemoryError();
    default:
      return Error("zstd: corrupt compressed data");
  }
}

class ZstdReader : public StreamDecoder {
 public:
  explicit ZstdReader(FileReader& file) : StreamDecoder(file) {}

 private:
  Status start() override {
    Result<ZSTD_DCtx*> context = workspace_->zstd();
    if (!context) return std::unexpected(std::move(context.error()));
    context_ = *context;
    return {};
  }

  DecodeStep step(std::span<const std::uint8_t> in, std::span<char> out, bool inputEnded) override {
    // Between frames: the file may end here, or the next frame begin.
    if (in.empty() && atFrameEnd_) return DecodeStep{0, 0, inputEnded};
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(context_, &output, &input);
    DecodeStep step{input.pos, output.pos};
    if (ZSTD_isError(hint)) {
      step.failure = zstdError(hint);
    } else {
      // 0: a frame has been decoded and all its text given out.
      atFrameEnd_ = hint == 0;
    }
    return step;
  }

  Error corruptDataError() const override { return Error("zstd: corrupt compressed data"); }

  ZSTD_DCtx* context_ = nullptr;  // the workspace's
  bool atFrameEnd_ = false;
};

}  // namespace

std::unique_ptr<Decoder> newZstdReader(FileReader& file) {
  return std::make_unique<ZstdReader>(file);
}

}  // namespace geotally
