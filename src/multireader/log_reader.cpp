/*
 * Reads one log file, choosing by the path's ending whether Read goes straight to the file or
 * through a gzip decoder on top of it. Open and Read add the stage and the path to a failure from
 * below, while Close gathers the failures of both layers.
 */
#include "multireader/log_reader.h"

#include <vector>

#include "multireader/close_failures.h"

namespace geotally {

bool isCompressedPath(std::string_view path) { return path.ends_with(".gz"); }

Result<std::unique_ptr<LogReader>> LogReader::Open(const std::string& path, InflateWorkspace& workspace) {
  Result<FileReader> file = FileReader::Open(path);
  if (!file) return std::unexpected(wrapError(std::move(file.error()), "error opening log file: " + path));
  // The decoder keeps a reference to file_, so the file must be in its final place inside the
  // heap-allocated reader before the decoder is made.
  std::unique_ptr<LogReader> reader(new LogReader(std::move(*file)));
  if (isCompressedPath(path)) {
    Result<std::unique_ptr<GzipReader>> gzReader = GzipReader::Open(reader->file_, workspace);
    if (!gzReader) {
      (void)reader->file_.Close();  // the header failure is what counts
      return std::unexpected(
          wrapError(std::move(gzReader.error()), "error unarchiving gzipped log file: " + path));
    }
    reader->gzReader_ = std::move(*gzReader);
  }
  return reader;
}

ReadResult LogReader::Read(std::span<char> buffer) {
  ReadResult result = gzReader_ ? gzReader_->Read(buffer) : file_.Read(buffer);
  if (result.status == ReadStatus::failed) {
    // Both readers fill in error whenever they report failed, which this dereference relies on.
    result.error = wrapError(std::move(*result.error), "error reading log file: " + file_.path());
  }
  return result;
}

Status LogReader::Close() {
  std::vector<Error> failures;
  if (gzReader_) {
    if (Status status = gzReader_->Close(); !status) failures.push_back(std::move(status.error()));
  }
  // Reached even when the decoder had failed, so the descriptor is closed either way.
  if (Status status = file_.Close(); !status) failures.push_back(std::move(status.error()));
  return closeOutcome(failures);
}

}  // namespace geotally
