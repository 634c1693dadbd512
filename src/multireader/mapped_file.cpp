#include "multireader/mapped_file.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "multireader/fault_guard.h"
#include "support/file_io.h"
#include "support/system_error.h"

namespace geotally {

namespace {

long threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

std::optional<std::uint64_t> fileSize(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

ReadResult readFailure(const std::string& path, int errnum) {
  return {0, ReadStatus::failed, fileOperationError("read", path, errnum)};
}

}  // namespace

// One mapped stretch of the file, from a page boundary. Mapped private and
// writable, so that a reader may change the bytes it was lent (a JSON line
// unescaped in place) without the file seeing it.
class MappedWindow : public LentRegion {
 public:
  static std::shared_ptr<MappedWindow> map(int fd, const std::string& path, std::uint64_t offset,
                                           std::size_t length) {
    void* base =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) return nullptr;
    auto window = std::shared_ptr<MappedWindow>(
        new MappedWindow(fd, path, offset, static_cast<char*>(base), length));
    std::optional<FaultGuard> guard = FaultGuard::guard(window->base_, length, window->cut_);
    if (!guard) return nullptr;  // unmapped again: unguarded, it must not be read
    window->guard_.emplace(std::move(*guard));
    return window;
  }
  ~MappedWindow() override {
    guard_.reset();
    munmap(base_, length_);
  }

  std::uint64_t offset() const { return offset_; }
  std::uint64_t end() const { return offset_ + length_; }
  std::span<char> at(std::uint64_t from, std::uint64_t to) const {
    return {base_ + (from - offset_), static_cast<std::size_t>(to - from)};
  }

  bool intact(std::span<const char> bytes) const override {
    if (cut_.load(std::memory_order_acquire)) return false;
    const std::optional<std::uint64_t> size = fileSize(fd_);
    return size && *size >= offsetOf(bytes.data()) + bytes.size();
  }

  ReadResult reread(std::span<const char> bytes, std::span<char> into) const override {
    const SystemResult count =
        readFullyAt(fd_, offsetOf(bytes.data()), into.first(bytes.size()), ::pread);
    if (!count) {
      // As a failed Read reaches the pipeline, through the log's reader.
      ReadResult failed = readFailure(path_, count.error());
      failed.error = wrapError(std::move(*failed.error), "error reading log file: " + path_);
      return failed;
    }
    return {*count, *count < bytes.size() ? ReadStatus::end : ReadStatus::ok, std::nullopt};
  }

 private:
  MappedWindow(int fd, const std::string& path, std::uint64_t offset, char* base,
               std::size_t length)
      : fd_(fd), path_(path), offset_(offset), base_(base), length_(length) {}
  std::uint64_t offsetOf(const char* byte) const {
    return offset_ + static_cast<std::uint64_t>(byte - base_);
  }

  const int fd_;
  const std::string& path_;
  const std::uint64_t offset_;
  char* const base_;
  const std::size_t length_;
  // Set by the fault handler once zero pages stand over part of the window.
  std::atomic<bool> cut_ = false;
  std::optional<FaultGuard> guard_;
};

std::unique_ptr<MappedFile> MappedFile::open(int fd, const std::string& path,
                                             MappingLimits limits) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  if (static_cast<std::uint64_t>(status.st_size) < std::max<std::size_t>(limits.fromBytes, 1))
    return nullptr;
  return std::make_unique<MappedFile>(fd, path, limits);
}

LentBytes MappedFile::lend(std::size_t maxBytes) {
  if (!mapping_) return {};
  if (!window_ || position_ >= std::min(window_->end(), window_->offset() + windowBytes())) {
    // The file may reach further now, or end before where reading stands.
    const std::optional<std::uint64_t> size = fileSize(fd_);
    if (!size) {
      mapping_ = false;
      return {};
    }
    if (*size <= position_) {
      window_.reset();
      return {{}, nullptr, true};
    }
    if (!mapWindow(*size)) return {};
  }
  return {window_->at(position_, std::min(position_ + maxBytes, window_->end())), window_, false};
}

// Windows start at a multiple of their size, so that a file the page cache
// holds in pages of 2 MiB is mapped a whole page at a time, with one fault
// and one entry for each, rather than 512 entries.
// A window maps a little of the next one too, so that the last block lent
// from it ends at a line end of its own rather than leave a piece of a line
// to copy.
bool MappedFile::mapWindow(std::uint64_t fileSize) {
  constexpr std::uint64_t kOverlapBytes = 64 * 1024;
  const std::uint64_t window = windowBytes();
  const std::uint64_t offset = position_ / window * window;
  const std::uint64_t length = std::min(window + kOverlapBytes, fileSize - offset);
  // Let go of the old window first, so that no more than the windows that
  // lent batches hold are mapped.
  window_.reset();
  if (mapsInSmallPages()) {
    mapping_ = false;
    return false;
  }
  window_ = MappedWindow::map(fd_, path_, offset, static_cast<std::size_t>(length));
  if (!window_) mapping_ = false;
  return mapping_;
}

// Judged over kJudgedWindows windows after the first judgeAfterWindows,
// once the pipeline's own first allocations, which fault too, are behind.
bool MappedFile::mapsInSmallPages() {
  constexpr std::size_t kJudgedWindows = 8;
  if (limits_.judgeAfterWindows == 0) return false;
  ++windowsMapped_;
  if (windowsMapped_ == limits_.judgeAfterWindows) faultsBefore_ = threadFaults();
  if (windowsMapped_ != limits_.judgeAfterWindows + kJudgedWindows) return false;
  const auto faults = static_cast<std::uint64_t>(threadFaults() - faultsBefore_);
  return faults > limits_.mostFaultsPerWindow * kJudgedWindows;
}

std::uint64_t MappedFile::windowBytes() const {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return (std::max<std::uint64_t>(limits_.windowBytes, 1) + page - 1) / page * page;
}

ReadResult MappedFile::Read(std::span<char> buffer) {
  if (buffer.empty()) return {};
  const SystemResult count = readOnceAt(fd_, position_, buffer, ::pread);
  if (!count) return readFailure(path_, count.error());
  position_ += *count;
  return {*count, *count == 0 ? ReadStatus::end : ReadStatus::ok, std::nullopt};
}

}  // namespace geotally
