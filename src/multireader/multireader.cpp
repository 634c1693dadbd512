#include "multireader/multireader.h"

#include <algorithm>

#include "multireader/close_failures.h"
#include "multireader/decode_workspace.h"
#include "multireader/log_reader.h"

namespace geotally {

namespace {

std::vector<ByteStream*> sourcesOf(const std::vector<std::unique_ptr<LogReader>>& readers) {
  std::vector<ByteStream*> sources;
  sources.reserve(readers.size());
  for (const std::unique_ptr<LogReader>& reader : readers) sources.push_back(reader.get());
  return sources;
}

}  // namespace

CombinedLogReader::CombinedLogReader(std::unique_ptr<DecodeWorkspace> workspace,
                                     std::vector<std::unique_ptr<LogReader>> readers)
    : workspace_(std::move(workspace)), readers_(std::move(readers)), mr_(sourcesOf(readers_)) {}

CombinedLogReader::~CombinedLogReader() = default;

ReadResult CombinedLogReader::Read(std::span<char> buffer) { return mr_.Read(buffer); }

bool CombinedLogReader::decodes() const {
  return std::any_of(readers_.begin(), readers_.end(),
                     [](const std::unique_ptr<LogReader>& reader) { return reader->decodes(); });
}

Status CombinedLogReader::Close() {
  std::vector<Error> failures;
  for (const std::unique_ptr<LogReader>& reader : readers_) {
    if (Status status = reader->Close(); !status) failures.push_back(std::move(status.error()));
  }
  return closeOutcome(failures);
}

Result<std::unique_ptr<CombinedLogReader>> NewCombinedLogReader(const std::vector<std::string>& filePaths) {
  if (filePaths.empty()) return std::unexpected(Error("no log files provided"));
  // Made now, filled only when the first compressed file is read.
  auto workspace = std::make_unique<DecodeWorkspace>();
  std::vector<std::unique_ptr<LogReader>> readers;
  readers.reserve(filePaths.size());
  for (const std::string& path : filePaths) {
    Result<std::unique_ptr<LogReader>> reader = LogReader::Open(path, *workspace);
    if (!reader) {
      for (const std::unique_ptr<LogReader>& opened : readers) (void)opened->Close();
      return std::unexpected(std::move(reader.error()));
    }
    readers.push_back(std::move(*reader));
  }
  return std::unique_ptr<CombinedLogReader>(new CombinedLogReader(std::move(workspace), std::move(readers)));
}

}  // namespace geotally
