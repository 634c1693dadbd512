#include "multireader/multireader.h"

#include <algorithm>

#include "multireader/close_failures.h"
#include "multireader/decode_ahead.h"
#include "multireader/decode_workspace.h"
#include "multireader/log_reader.h"
#include "support/usable_cpus.h"

namespace geotally {

namespace {

// Points at the readers themselves and not at the vector's slots, so moving the vector would leave
// these pointers good.
std::vector<ByteStream*> sourcesOf(const std::vector<std::unique_ptr<LogReader>>& readers) {
  std::vector<ByteStream*> sources;
  sources.reserve(readers.size());
  for (const std::unique_ptr<LogReader>& reader : readers) sources.push_back(reader.get());
  return sources;
}

// Decoding takes about as much CPU as parsing what it gives, so half the
// CPUs decode, but no more than 4: each needs a file ahead, and each file
// ahead its share of the blocks.
std::size_t defaultDecodeThreads() {
  const std::size_t cpus = usableCpus();
  return cpus < 2 ? 0 : std::min<std::size_t>((cpus + 1) / 2, 4);
}

// Decoded text held ahead of the reader, in blocks of 1 MiB: a few for the
// file the reader is on, which its thread decodes about as fast as it is
// read, and the rest for the files after it. The more a file has been
// decoded before the reader reaches it, the faster the reader goes through
// it, but every block counts in the run's memory: 20 MiB keeps the month of
// the benchmark (30 files decoding to 40 MB each) under 64 MiB of peak
// resident memory on four CPUs.
constexpr std::size_t kAheadBlockBytes = 1 << 20;
constexpr std::size_t kBlocksForReader = 4;
constexpr std::size_t kBlocksForFilesAhead = 20;

}  // namespace

CombinedLogReader::CombinedLogReader(std::unique_ptr<DecodeWorkspace> workspace,
                                     std::vector<std::unique_ptr<LogReader>> readers)
    : workspace_(std::move(workspace)),
      readers_(std::move(readers)),
      stream_(sourcesOf(readers_)) {}

CombinedLogReader::~CombinedLogReader() {
  if (ahead_) ahead_->stop();
}

void CombinedLogReader::decodeAhead(std::size_t threads) {
  std::vector<LogReader*> compressed;
  std::vector<Decoder*> decoders;
  for (const std::unique_ptr<LogReader>& reader : readers_) {
    if (reader->decoder() == nullptr) continue;
    compressed.push_back(reader.get());
    decoders.push_back(reader->decoder());
  }
  threads = std::min(threads, decoders.size());
  // Even one file gains: its thread then only decodes, while the reader's
  // thread checks the text, hands it on and wakes the parsers.
  if (threads == 0) return;
  const std::size_t blocks = kBlocksForReader + (decoders.size() > 1 ? kBlocksForFilesAhead : 0);
  // One file more than threads, so that a thread finds another file to
  // decode while the reader still takes the one before.
  ahead_ = std::make_unique<DecodeAhead>(std::move(decoders),
                                         AheadLimits{.threads = threads,
                                                     .filesAhead = threads + 1,
                                                     .blocks = blocks,
                                                     .keptForReader = kBlocksForReader,
                                                     .blockBytes = kAheadBlockBytes});
  for (std::size_t i = 0; i < compressed.size(); ++i) compressed[i]->readAheadFrom(*ahead_, i);
}

ReadResult CombinedLogReader::Read(std::span<char> buffer) { return stream_.Read(buffer); }

bool CombinedLogReader::decodes() const {
  return std::any_of(readers_.begin(), readers_.end(),
                     [](const std::unique_ptr<LogReader>& reader) { return reader->decodes(); });
}

Status CombinedLogReader::Close() {
  if (ahead_) ahead_->stop();
  std::vector<Error> failures;
  for (const std::unique_ptr<LogReader>& reader : readers_) {
    if (Status status = reader->Close(); !status) failures.push_back(std::move(status.error()));
  }
  return closeOutcome(failures);
}

Result<std::unique_ptr<CombinedLogReader>> NewCombinedLogReader(
    const std::vector<std::string>& filePaths, CombinedReaderOptions options) {
  if (filePaths.empty()) return std::unexpected(Error("no log files provided"));
  // Made now, filled only when the first compressed file is read.
  auto workspace = std::make_unique<DecodeWorkspace>();
  std::vector<std::unique_ptr<LogReader>> readers;
  readers.reserve(filePaths.size());
  for (const std::string& path : filePaths) {
    Result<std::unique_ptr<LogReader>> reader = LogReader::open(path, *workspace, options.mapping);
    if (!reader) {
      for (const std::unique_ptr<LogReader>& opened : readers) (void)opened->Close();
      return std::unexpected(std::move(reader.error()));
    }
    readers.push_back(std::move(*reader));
  }
  std::unique_ptr<CombinedLogReader> combined(
      new CombinedLogReader(std::move(workspace), std::move(readers)));
  combined->decodeAhead(options.decodeThreads.value_or(defaultDecodeThreads()));
  return combined;
}

}  // namespace geotally
