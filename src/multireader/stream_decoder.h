#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "multireader/compressed_input.h"
#include "multireader/decoder.h"
#include "multireader/file_reader.h"
#include "support/error.h"

namespace geotally {

// What one call of a library's decoder did.
struct DecodeStep {
  std::size_t taken = 0;  // compressed bytes used
  std::size_t made = 0;   // text written
  // The compressed data has ended where a file may end, and no byte follows.
  bool ended = false;
  // What stopped decoding; the text made in the same step still counts.
  std::optional<Error> failure = std::nullopt;
};

// A decoder over a library that takes compressed bytes in and gives text out
// in steps of any size (zstd's, liblzma's, libbz2's), reading the file a
// chunk at a time into the workspace's input buffer. Frames or streams joined
// end to end read as one text. A file that ends inside one gives "unexpected
// EOF", an empty file too; the format's own failures are the subclass's. A
// failure is reported once all text decoded before it has been given out, and
// again by every later Read.
class StreamDecoder : public Decoder {
 public:
  ReadResult Read(std::span<char> buffer) final;
  Status Close() final;

 protected:
  explicit StreamDecoder(FileReader& file) : file_(file) {}

  // Sets up the library for this file, at its first Read.
  virtual Status start() = 0;
  // Decodes what it can of `in` into `out`; `inputEnded` says that no byte
  // follows `in`, which is then empty.
  virtual DecodeStep step(std::span<const std::uint8_t> in, std::span<char> out,
                          bool inputEnded) = 0;
  // The format's "corrupt compressed data", also given for a step that
  // neither takes nor makes a byte when it could, rather than loop forever.
  virtual Error corruptDataError() const = 0;
  // Frees what the library holds for this file once decoding has ended or
  // failed, so that a finished file keeps nothing.
  virtual void release() {}

 private:
  Status decodeInto(std::span<char> buffer, std::size_t& produced);
  Status refill();

  FileReader& file_;
  std::optional<CompressedInput> input_;  // over the workspace's buffer, from the first Read
  bool inputEnded_ = false;
  // The library holds no text it could still give without more input.
  bool drained_ = true;
  bool ended_ = false;
  std::optional<Error> failure_;
};

}  // namespace geotally
