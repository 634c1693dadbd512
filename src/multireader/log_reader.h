#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "multireader/compression.h"
#include "multireader/decoder.h"
#include "multireader/file_reader.h"
#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

class DecodeWorkspace;

// One opened log file, read through a decoder when it is compressed.
class LogReader : public ByteStream {
 public:
  // Opens the file and, for a gzip path, reads and checks its first member
  // header; the other formats are first read at the first Read. Fails with
  // "error opening log file: PATH: open ..." or "error unarchiving gzipped
  // log file: PATH: CAUSE", the file closed again. A compressed file is
  // decoded with `workspace`, which must outlive the reader; readers sharing
  // one are read one at a time (see Decoder).
  static Result<std::unique_ptr<LogReader>> Open(const std::string& path, DecodeWorkspace& workspace);

  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Failures read "error reading log file: PATH: CAUSE".
  ReadResult Read(std::span<char> buffer) override;
  std::string_view currentPath() const override { return file_.path(); }
  bool decodes() const override { return decoder_ != nullptr; }

  // Closes the decoder, which fails if decoding had failed, then the file.
  // Fails with "error closing readers: " and those failures joined by "; ".
  Status Close();

 private:
  explicit LogReader(FileReader file) : file_(std::move(file)) {}

  FileReader file_;
  std::unique_ptr<Decoder> decoder_;  // reads from file_; absent for plain text
};

}  // namespace geotally
