#include "multireader/log_reader.h"

#include <vector>

#include "multireader/bzip2_reader.h"
#include "multireader/close_failures.h"
#include "multireader/decode_ahead.h"
#include "multireader/gzip_reader.h"
#include "multireader/xz_reader.h"
#include "multireader/zstd_reader.h"

namespace geotally {

namespace {

// The decoder for a compressed file, or none for plain text. Only gzip's
// reads anything now: the first member header.
Result<std::unique_ptr<Decoder>> openDecoder(Compression compression, FileReader& file,
                                             DecodeWorkspace& workspace) {
  std::unique_ptr<Decoder> decoder;
  switch (compression) {
    case Compression::none:
      return nullptr;
    case Compression::gzip: {
      Result<std::unique_ptr<GzipReader>> gzReader = GzipReader::open(file, workspace);
      if (!gzReader) {
        return std::unexpected(wrapError(std::move(gzReader.error()),
                                         "error unarchiving gzipped log file: " + file.path()));
      }
      return std::move(*gzReader);
    }
    case Compression::zstd:
      decoder = newZstdReader(file);
      break;
    case Compression::xz:
      decoder = newXzReader(file);
      break;
    case Compression::bzip2:
      decoder = newBzip2Reader(file);
      break;
  }
  decoder->lendWorkspace(workspace);
  return decoder;
}

}  // namespace

Result<std::unique_ptr<LogReader>> LogReader::open(const std::string& path,
                                                   DecodeWorkspace& workspace,
                                                   MappingLimits mapping) {
  Result<FileReader> file = FileReader::open(path);
  if (!file)
    return std::unexpected(wrapError(std::move(file.error()), "error opening log file: " + path));
  std::unique_ptr<LogReader> reader(new LogReader(std::move(*file)));
  Result<std::unique_ptr<Decoder>> decoder =
      openDecoder(compressionOf(path), reader->file_, workspace);
  if (!decoder) {
    (void)reader->file_.Close();  // the decoder's failure is what counts
    return std::unexpected(std::move(decoder.error()));
  }
  reader->decoder_ = std::move(*decoder);
  if (!reader->decoder_)
    reader->mapped_ = MappedFile::open(reader->file_.descriptor(), reader->file_.path(), mapping);
  return reader;
}

void LogReader::readAheadFrom(DecodeAhead& ahead, std::size_t index) {
  ahead_ = &ahead;
  aheadIndex_ = index;
}

ReadResult LogReader::Read(std::span<char> buffer) {
  ReadResult result = ahead_     ? ahead_->read(aheadIndex_, buffer)
                      : decoder_ ? decoder_->Read(buffer)
                      : mapped_  ? mapped_->Read(buffer)
                                 : file_.Read(buffer);
  if (result.status == ReadStatus::failed) {
    failureRead_ = true;
    result.error = wrapError(std::move(*result.error), "error reading log file: " + file_.path());
  }
  return result;
}

Status LogReader::Close() {
  std::vector<Error> failures;
  if (decoder_ && (ahead_ == nullptr || failureRead_)) {
    if (Status status = decoder_->Close(); !status) failures.push_back(std::move(status.error()));
  }
  if (Status status = file_.Close(); !status) failures.push_back(std::move(status.error()));
  return closeOutcome(failures);
}

}  // namespace geotally
