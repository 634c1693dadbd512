#include "multireader/stream_decoder.h"

#include "multireader/decode_workspace.h"
#include "support/system_error.h"

namespace geotally {

ReadResult StreamDecoder::Read(std::span<char> buffer) {
  if (failure_) return {0, ReadStatus::failed, failure_};
  if (ended_) return {0, ReadStatus::end, std::nullopt};
  std::size_t produced = 0;
  Status status;
  if (!input_) {
    input_.emplace(file_, workspace_->inputStorage());
    status = start();
  }
  if (status) status = decodeInto(buffer, produced);
  if (!status) {
    failure_ = std::move(status.error());
    release();
    // The text decoded before the failure goes out first.
    if (produced > 0) return {produced, ReadStatus::ok, std::nullopt};
    return {0, ReadStatus::failed, failure_};
  }
  if (ended_) release();
  return {produced, ended_ ? ReadStatus::end : ReadStatus::ok, std::nullopt};
}

Status StreamDecoder::Close() {
  if (failure_) return std::unexpected(*failure_);
  return {};
}

Status StreamDecoder::decodeInto(std::span<char> buffer, std::size_t& produced) {
  while (produced < buffer.size() && !ended_) {
    const std::span<std::uint8_t> in = input_->available();
    if (in.empty() && !inputEnded_ && drained_) {
      if (Status status = refill(); !status) return status;
      continue;
    }
    const std::span<char> out = buffer.subspan(produced);
    DecodeStep step = this->step(in, out, inputEnded_);
    input_->consume(step.taken);
    produced += step.made;
    if (step.failure) return std::unexpected(std::move(*step.failure));
    if (!in.empty() && step.taken == 0 && step.made == 0)
      return std::unexpected(corruptDataError());
    if (step.ended) {
      ended_ = true;
    } else if (inputEnded_ && step.made == 0) {
      return std::unexpected(unexpectedEndOfFileError());
    }
    // Room left in `out` means the library stopped for want of input.
    drained_ = step.made < out.size();
  }
  return {};
}

Status StreamDecoder::refill() {
  Result<std::size_t> count = input_->refill();
  if (!count) return std::unexpected(std::move(count.error()));
  if (*count == 0) inputEnded_ = true;
  return {};
}

}  // namespace geotally
