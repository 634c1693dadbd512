#include "tally/tally_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/system_error.h"

namespace geotally {
namespace {

// Written out once this much has gathered.
constexpr std::size_t kDrainSize = std::size_t{1} << 20;

}  // namespace

TallyFile::TallyFile(std::string path, std::string temporary, UniqueFd fd, const TallyRun& run)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)), writer_(run) {}

TallyFile::~TallyFile() {
  if (!committed_) {
    fd_.close();
    ::unlink(temporary_.c_str());
  }
}

Result<std::unique_ptr<TallyFile>> TallyFile::create(const std::string& path, const TallyRun& run) {
  // A name of its own beside the path: in the same directory, so that the
  // rename replaces the path at once. One left by a run that died is
  // passed over.
  for (unsigned attempt = 0;; ++attempt) {
    // Appended piece by piece: g++ 12 warns wrongly about a + b + c here.
    std::string temporary = path;
    temporary.append(".tmp-").append(std::to_string(::getpid()));
    if (attempt > 0) temporary.append("-").append(std::to_string(attempt));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return std::unique_ptr<TallyFile>(
          new TallyFile(path, std::move(temporary), UniqueFd(fd), run));
    }
    if (errno != EEXIST || attempt == 100) {
      return std::unexpected(fileOperationError("open", path, errno));
    }
  }
}

Status TallyFile::drain() {
  std::string& pending = writer_.pending();
  std::size_t done = 0;
  while (done < pending.size()) {
    const ssize_t count = ::write(fd_.get(), pending.data() + done, pending.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(fileOperationError("write", path_, errno));
    done += static_cast<std::size_t>(count);
  }
  // The disk starts on what was written now, so that the fsync before the
  // rename waits for little; a failure here is told by that fsync.
  static_cast<void>(::sync_file_range(fd_.get(), static_cast<off_t>(written_),
                                      static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE));
  written_ += done;
  pending.clear();
  return {};
}

Status TallyFile::drainIfFull() {
  if (writer_.pending().size() >= kDrainSize) return drain();
  return {};
}

Status TallyFile::addRun(const EncodedRun& run) {
  writer_.addRun(run);
  return drainIfFull();
}

Status TallyFile::addBlocks(const EncodedBlocks& blocks) {
  writer_.addBlocks(blocks);
  return drainIfFull();
}

Status TallyFile::commit() {
  writer_.finish();
  if (Status drained = drain(); !drained) return drained;
  if (::fsync(fd_.get()) != 0) return std::unexpected(fileOperationError("write", path_, errno));
  if (const int errnum = fd_.close(); errnum != 0) {
    return std::unexpected(fileOperationError("close", path_, errnum));
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return std::unexpected(fileOperationError("rename", path_, errno));
  }
  committed_ = true;
  return {};
}

}  // namespace geotally
