#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multireader/concatenated_stream.h"
#include "multireader/mapped_file.h"
#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

class DecodeAhead;
class DecodeWorkspace;
class LogReader;

struct CombinedReaderOptions {
  // Threads that decode compressed files ahead of the stream, several files
  // at once (a single compressed file on one of them): by default one for
  // every two CPUs the run may use (at most 4, and none on one CPU); 0 for
  // none, where the stream decodes each file as it reaches it.
  std::optional<std::size_t> decodeThreads = std::nullopt;
  // Which plain files are read where they lie, and how much of one at a
  // time.
  MappingLimits mapping = {};
};

// All log files as one byte stream, read one after another in the order
// given, compressed ones decoded on the way. Nothing is put between two files.
class CombinedLogReader : public ByteStream {
 public:
  ~CombinedLogReader() override;

  // A file's read failure reads "error reading log file: PATH: CAUSE"; that
  // file stays current, so later Reads fail again and no later file is read.
  ReadResult Read(std::span<char> buffer) override;
  std::string_view currentPath() const override { return stream_.currentPath(); }
  // Whether any of the files is compressed.
  bool decodes() const override;
  LentBytes lend(std::size_t maxBytes) override { return stream_.lend(maxBytes); }
  void takeLent(std::size_t count) override { stream_.takeLent(count); }

  // Closes every file, whatever the earlier closes gave. Fails with
  // "error closing readers: " and the failed files' close messages, in file
  // order, joined by "; ". Called once, after the last Read.
  Status Close();

 private:
  friend Result<std::unique_ptr<CombinedLogReader>> NewCombinedLogReader(
      const std::vector<std::string>& filePaths, CombinedReaderOptions options);

  CombinedLogReader(std::unique_ptr<DecodeWorkspace> workspace,
                    std::vector<std::unique_ptr<LogReader>> readers);
  void decodeAhead(std::size_t threads);

  // Lent to each compressed file in turn as the stream reaches it, so that
  // memory does not grow with the number of files; unused when they are
  // decoded ahead.
  std::unique_ptr<DecodeWorkspace> workspace_;
  std::vector<std::unique_ptr<LogReader>> readers_;
  ConcatenatedStream stream_;  // readers_, one after another
  // Decodes the compressed files, when it is there; stopped before readers_
  // go.
  std::unique_ptr<DecodeAhead> ahead_;
};

// Opens the files strictly in order, reading nothing from them but the first
// member header of each compressed one. The first file that fails decides the
// error; the files opened before it are closed again, first opened first, and
// no file after it is opened. An empty list fails with "no log files provided".
// Decoding ahead, the stream is the same, byte for byte and failure for
// failure, as without.
Result<std::unique_ptr<CombinedLogReader>> NewCombinedLogReader(
    const std::vector<std::string>& filePaths, CombinedReaderOptions options = {});

}  // namespace geotally
