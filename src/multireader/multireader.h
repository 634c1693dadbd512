#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "multireader/concatenated_stream.h"
#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

class DecodeWorkspace;
class LogReader;

// All log files as one byte stream, read one after another in the order
// given, compressed ones decoded on the way. Nothing is put between two files.
class CombinedLogReader : public ByteStream {
 public:
  ~CombinedLogReader() override;

  // A file's read failure reads "error reading log file: PATH: CAUSE"; that
  // file stays current, so later Reads fail again and no later file is read.
  ReadResult Read(std::span<char> buffer) override;
  std::string_view currentPath() const override { return mr_.currentPath(); }
  // Whether any of the files is compressed.
  bool decodes() const override;

  // Closes every file, whatever the earlier closes gave. Fails with
  // "error closing readers: " and the failed files' close messages, in file
  // order, joined by "; ". Called once, after the last Read.
  Status Close();

 private:
  friend Result<std::unique_ptr<CombinedLogReader>> NewCombinedLogReader(
      const std::vector<std::string>& filePaths);

  CombinedLogReader(std::unique_ptr<DecodeWorkspace> workspace, std::vector<std::unique_ptr<LogReader>> readers);

  // Lent to each compressed file in turn as the stream reaches it, so that
  // memory does not grow with the number of files.
  std::unique_ptr<DecodeWorkspace> workspace_;
  std::vector<std::unique_ptr<LogReader>> readers_;
  ConcatenatedStream mr_;  // reads readers_ in order
};

// Opens the files strictly in order, reading nothing from them but the first
// member header of each compressed one. The first file that fails decides the
// error; the files opened before it are closed again, first opened first, and
// no file after it is opened. An empty list fails with "no log files provided".
Result<std::unique_ptr<CombinedLogReader>> NewCombinedLogReader(const std::vector<std::string>& filePaths);

}  // namespace geotally
