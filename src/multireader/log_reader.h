#pragma once

#include <memory>
#include <span>
#include <string>

#include "multireader/file_reader.h"
#include "multireader/gzip_reader.h"
#include "multireader/inflate_workspace.h"
#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

// A path names a gzip-compressed log exactly when it ends in ".gz", compared
// byte for byte: "access.log.GZ" and "access.log.gzip" are plain text.
bool isCompressedPath(std::string_view path);

// One opened log file, read through a gzip decoder when it is compressed.
class LogReader : public ByteStream {
 public:
  // Opens the file and, for a compressed path, reads and checks its first
  // member header. Fails with "error opening log file: PATH: open ..." or
  // "error unarchiving gzipped log file: PATH: CAUSE", the file closed again.
  // A compressed file is decoded with `workspace`, which must outlive the
  // reader; readers sharing one are read one at a time (see GzipReader).
  static Result<std::unique_ptr<LogReader>> Open(const std::string& path, InflateWorkspace& workspace);

  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Failures read "error reading log file: PATH: CAUSE".
  ReadResult Read(std::span<char> buffer) override;
  std::string_view currentPath() const override { return file_.path(); }
  bool decodes() const override { return gzReader_ != nullptr; }

  // Closes the decoder, which fails if decoding had failed, then the file.
  // Fails with "error closing readers: " and those failures joined by "; ".
  Status Close();

 private:
  explicit LogReader(FileReader file) : file_(std::move(file)) {}

  FileReader file_;
  std::unique_ptr<GzipReader> gzReader_;  // reads from file_; absent for plain text
};

}  // namespace geotally
