#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_stream.h"

namespace geotally {

// How far a run has read, as the progress line shows it.
struct ReadProgress {
  std::uint64_t bytesRead = 0;  // bytes the logs gave, decoded ones for compressed logs
  std::size_t filesDone = 0;
  std::size_t files = 0;
  // Where reading stands in the files' sizes on disk, and their sum; no
  // total when a log's size cannot be known (a FIFO). A compressed log
  // counts as read only once it is done, since its decoded bytes do not
  // say how far into the file they are.
  std::uint64_t position = 0;
  std::optional<std::uint64_t> totalSize;
};

// The logs as the run reads them, passed through unchanged, with a count
// of what has been read that another thread may look at at any time. The
// count costs one update per block read, never anything per line.
class ProgressStream : public ByteStream {
 public:
  // `paths` are the logs in the order the stream reads them.
  ProgressStream(ByteStream& stream, const std::vector<std::string>& paths);

  ReadResult Read(std::span<char> buffer) override;
  std::string_view currentPath() const override { return stream_.currentPath(); }
  bool decodes() const override { return stream_.decodes(); }

  // From any thread.
  ReadProgress progress() const;

 private:
  struct LogFile {
    std::string path;
    std::uint64_t size = 0;
    bool sizeKnown = false;
    bool compressed = false;
  };

  // Moves on to the log that the last block came from.
  void followPath(std::string_view path);
  void publish();

  ByteStream& stream_;
  std::vector<LogFile> files_;
  std::optional<std::uint64_t> totalSize_;
  // The reading thread's own: the log being read, the sizes of the logs
  // before it and what has been read of it.
  std::size_t current_ = 0;
  std::uint64_t sizeBefore_ = 0;
  std::uint64_t readOfCurrent_ = 0;
  std::uint64_t bytesRead_ = 0;
  // What progress() reads. Each is right on its own; a reader may see one
  // block's update to one and not yet to another, which a display redrawn
  // a few times a second does not mind.
  std::atomic<std::uint64_t> sharedBytes_ = 0;
  std::atomic<std::uint64_t> sharedPosition_ = 0;
  std::atomic<std::size_t> sharedFilesDone_ = 0;
};

}  // namespace geotally
