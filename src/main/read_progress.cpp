/*
 * Counts the bytes that pass from an inner stream to its reader and turns them into a position
 * within the files' sizes on disk. The constructor takes the sizes once; each Read then updates
 * plain members and ends in publish, which copies the results to atomics for progress to load.
 * files_ and totalSize_ stay as constructed, so progress can read them without a lock.
 */
#include "main/read_progress.h"

#include <sys/stat.h>

#include <algorithm>

#include "multireader/log_reader.h"

namespace geotally {

ProgressStream::ProgressStream(ByteStream& stream, const std::vector<std::string>& paths)
    : stream_(stream) {
  std::uint64_t total = 0;
  bool allKnown = true;
  for (const std::string& path : paths) {
    LogFile file{path, 0, false, isCompressedPath(path)};
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      file.size = static_cast<std::uint64_t>(status.st_size);
      file.sizeKnown = true;
      total += file.size;
    } else {
      allKnown = false;
    }
    files_.push_back(std::move(file));
  }
  // One unknown size leaves the total empty, since a partial sum would look like the whole.
  if (allKnown) totalSize_ = total;
}

ReadResult ProgressStream::Read(std::span<char> buffer) {
  ReadResult result = stream_.Read(buffer);
  if (result.count > 0) {
    followPath(stream_.currentPath());
    readOfCurrent_ += result.count;
    bytesRead_ += result.count;
  }
  if (result.status == ReadStatus::end) {
    current_ = files_.size();
    // With current_ past the last log publish adds nothing more, so the position ends exactly at
    // the total, compressed logs included.
    sizeBefore_ = totalSize_.value_or(0);
    readOfCurrent_ = 0;
  }
  publish();
  return result;
}

void ProgressStream::followPath(std::string_view path) {
  if (current_ >= files_.size() || files_[current_].path == path) return;
  // Logs that gave no bytes were passed over without a block of their own.
  for (std::size_t next = current_ + 1; next < files_.size(); ++next) {
    if (files_[next].path != path) continue;
    // With sizes 100, 0 and 50, moving from the first log to the third adds 100 + 0.
    for (std::size_t done = current_; done < next; ++done) sizeBefore_ += files_[done].size;
    current_ = next;
    readOfCurrent_ = 0;
    return;
  }
}

void ProgressStream::publish() {
  std::uint64_t position = sizeBefore_;
  if (current_ < files_.size() && !files_[current_].compressed) {
    // A log may grow after its size was taken; the cap keeps its surplus out of the position.
    position += std::min(readOfCurrent_, files_[current_].size);
  }
  sharedBytes_.store(bytesRead_, std::memory_order_relaxed);
  sharedPosition_.store(position, std::memory_order_relaxed);
  sharedFilesDone_.store(current_, std::memory_order_relaxed);
}

ReadProgress ProgressStream::progress() const {
  ReadProgress progress;
  progress.bytesRead = sharedBytes_.load(std::memory_order_relaxed);
  progress.position = sharedPosition_.load(std::memory_order_relaxed);
  progress.filesDone = sharedFilesDone_.load(std::memory_order_relaxed);
  progress.files = files_.size();
  progress.totalSize = totalSize_;
  return progress;
}

}  // namespace geotally
