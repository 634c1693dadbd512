#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "multireader/compression.h"
#include "multireader/decoder.h"
#include "multireader/file_reader.h"
#include "multireader/mapped_file.h"
#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

class DecodeAhead;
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
  // A plain file large enough is read where it lies (see MappedFile).
  static Result<std::unique_ptr<LogReader>> open(const std::string& path,
                                                 DecodeWorkspace& workspace,
                                                 MappingLimits mapping = {});

  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Failures read "error reading log file: PATH: CAUSE".
  ReadResult Read(std::span<char> buffer) override;
  std::string_view currentPath() const override { return file_.path(); }
  bool decodes() const override { return decoder_ != nullptr; }
  LentBytes lend(std::size_t maxBytes) override {
    return mapped_ ? mapped_->lend(maxBytes) : LentBytes{};
  }
  void takeLent(std::size_t count) override { mapped_->take(count); }

  // The decoder of a compressed file; none for plain text.
  Decoder* decoder() const { return decoder_.get(); }
  // From now on the decoder is `ahead`'s `index`th, and Reads take its text
  // from there.
  void readAheadFrom(DecodeAhead& ahead, std::size_t index);

  // Closes the decoder, which fails if decoding had failed (and, decoded
  // ahead, the failure had been read), then the file. Fails with "error
  // closing readers: " and those failures joined by "; ".
  Status Close();

 private:
  explicit LogReader(FileReader file) : file_(std::move(file)) {}

  FileReader file_;
  std::unique_ptr<Decoder> decoder_;    // reads from file_; absent for plain text
  std::unique_ptr<MappedFile> mapped_;  // reads file_ in place of it, for plain text
  DecodeAhead* ahead_ = nullptr;        // decodes decoder_ on threads of its own, when set
  std::size_t aheadIndex_ = 0;
  // A failure has been read: a file decoded ahead may have failed where the
  // stream never got to.
  bool failureRead_ = false;
};

}  // namespace geotally
