#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "support/error.h"

struct inflate_state;
struct ZSTD_DCtx_s;

namespace geotally {

struct XzStream;

// What decoding a compressed file takes beyond the file itself: the state of
// each format's decoder and the buffer its compressed input is read into.
// Each is made on first use, so that files which are opened but never decoded
// cost nothing here, and each is lent to one file after another: a thousand
// compressed logs read in turn need one decoder and one buffer, not a
// thousand.
class DecodeWorkspace {
 public:
  static constexpr std::size_t kDefaultChunkSize = 256 * 1024;

  // `chunkSize` is how much of a file one read(2) asks for while decoding.
  explicit DecodeWorkspace(std::size_t chunkSize = kDefaultChunkSize);
  ~DecodeWorkspace();
  DecodeWorkspace(const DecodeWorkspace&) = delete;
  DecodeWorkspace& operator=(const DecodeWorkspace&) = delete;

  // The inflater, set up for raw deflate data; the caller resets it before
  // each member it decodes.
  inflate_state& inflater();

  // The zstd decoder, reset for a new file, or "cannot allocate memory".
  Result<ZSTD_DCtx_s*> zstd();

  // The xz stream, kept so that liblzma can reuse its dictionary from one
  // file to the next; the caller starts a decoder on it for each file.
  XzStream& xz();

  // Room for one chunk of compressed input with CompressedInput::kMaxUnread
  // bytes in front of it.
  std::span<std::uint8_t> inputStorage();

 private:
  std::size_t chunkSize_;
  std::unique_ptr<inflate_state> inflater_;
  std::unique_ptr<ZSTD_DCtx_s, void (*)(ZSTD_DCtx_s*)> zstd_;
  std::unique_ptr<XzStream> xz_;
  std::unique_ptr<std::uint8_t[]> input_;
};

}  // namespace geotally
