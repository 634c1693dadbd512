#include "support/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "support/file_io.h"
#include "support/system_error.h"

namespace geotally {
namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The file beside being written, for the signal handler to remove: a
// pointer read at once, which a handler may do.
std::atomic<const char*> gTemporary = nullptr;
static_assert(std::atomic<const char*>::is_always_lock_free);

// Removes the file beside and ends the process with the signal that came:
// the handler was reset to the default as it started, so the signal raised
// again is taken as the handler returns.
extern "C" void removeTemporaryAndEnd(int signal) {
  const int savedErrno = errno;
  if (const char* temporary = gTemporary.exchange(nullptr)) ::unlink(temporary);
  ::raise(signal);
  errno = savedErrno;
}

// Whether an ending signal waits, held back by a caller that blocks it.
bool endingSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  for (int signal : kEndingSignals) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// What the ending signals' handlers were is put back when it ends. The handler is the process's, so
// the signal is handled on whichever thread it is delivered to.
class FileReplacement::CleanupOnSignals {
 public:
  CleanupOnSignals() {
    struct sigaction cleanup {};
    cleanup.sa_handler = removeTemporaryAndEnd;
    cleanup.sa_flags = SA_RESETHAND;
    sigemptyset(&cleanup.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &before_[i]);
      // Ignored ones stay ignored (nohup), and a program's own handler
      // stays its own.
      installed_[i] = before_[i].sa_handler == SIG_DFL;
      if (installed_[i]) ::sigaction(kEndingSignals[i], &cleanup, nullptr);
    }
  }
  ~CleanupOnSignals() {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(kEndingSignals[i], &before_[i], nullptr);
    }
  }
  CleanupOnSignals(const CleanupOnSignals&) = delete;
  CleanupOnSignals& operator=(const CleanupOnSignals&) = delete;

 private:
  std::array<struct sigaction, kEndingSignals.size()> before_{};
  std::array<bool, kEndingSignals.size()> installed_{};
};

FileReplacement::FileReplacement(std::unique_ptr<CleanupOnSignals> cleanup, std::string path,
                                 std::string temporary, UniqueFd fd)
    : cleanup_(std::move(cleanup)),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)) {}

Result<std::unique_ptr<FileReplacement>> FileReplacement::begin(const std::string& path) {
  auto cleanup = std::make_unique<CleanupOnSignals>();
  for (int attempt = 0;; ++attempt) {
    std::string temporary = path;
    temporary.append(".tmp-").append(std::to_string(::getpid()));
    temporary.append("-").append(std::to_string(attempt));
    // Named to the handler before it exists: a signal between the open and
    // the naming would leave it.
    gTemporary = temporary.c_str();
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) {
      std::unique_ptr<FileReplacement> replacement(
          new FileReplacement(std::move(cleanup), path, std::move(temporary), std::move(fd)));
      // The string moved, its characters may have too.
      gTemporary = replacement->temporary_.c_str();
      return replacement;
    }
    const int errnum = errno;
    gTemporary = nullptr;
    if (errnum != EEXIST || attempt == 99) {
      return std::unexpected(fileOperationError("open", path, errnum));
    }
  }
}

FileReplacement::~FileReplacement() {
  gTemporary = nullptr;
  if (!committed_) {
    fd_.close();
    ::unlink(temporary_.c_str());
  }
}

Status FileReplacement::write(std::string_view bytes) {
  if (const SystemStatus written = writeAll(fd_.get(), bytes); !written) {
    return std::unexpected(fileOperationError("write", path_, written.error()));
  }
  written_ += bytes.size();
  return {};
}

void FileReplacement::startWriteBack() {
  // A failure here is told by the sync of commit.
  static_cast<void>(::sync_file_range(fd_.get(), static_cast<off_t>(writtenBack_),
                                      static_cast<off_t>(written_ - writtenBack_),
                                      SYNC_FILE_RANGE_WRITE));
  writtenBack_ = written_;
}

Status FileReplacement::commit() {
  if (::fsync(fd_.get()) != 0) return std::unexpected(fileOperationError("fsync", path_, errno));
  if (const int errnum = fd_.close(); errnum != 0) {
    return std::unexpected(fileOperationError("close", path_, errnum));
  }
  if (endingSignalPending()) return std::unexpected(Error("interrupted"));
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return std::unexpected(
        Error("rename " + temporary_ + " to " + path_ + ": " + systemErrorText(errno)));
  }
  committed_ = true;
  gTemporary = nullptr;
  return syncDirectory();
}

Status FileReplacement::syncDirectory() const {
  const std::string directory = directoryOf(path_);
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    return std::unexpected(fileOperationError("fsync", directory, errno));
  }
  return {};
}

Status replaceFile(const std::string& path, std::string_view bytes) {
  Result<std::unique_ptr<FileReplacement>> replacement = FileReplacement::begin(path);
  if (!replacement) return std::unexpected(replacement.error());
  if (Status written = (*replacement)->write(bytes); !written) return written;
  return (*replacement)->commit();
}

}  // namespace geotally
