/*
 * Replaces a file in one step by way of a temporary file in the same directory, which keeps the
 * rename within one file system. The order matters: hold the signals, create, write, sync, close,
 * look for a signal, rename. A failure after the creation leads to the one unlink at the end.
 */
#include "makegeodb/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace geotally::makegeodb {

namespace {

// Holds back the signals that end a run while it lives.
class TerminationSignalsHeld {
 public:
  // Blocks the signals for the calling thread and keeps its earlier mask.
  TerminationSignalsHeld() {
    sigemptyset(&held_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held_, signal);
    pthread_sigmask(SIG_BLOCK, &held_, &before_);
  }
  // Restoring the old mask, rather than unblocking the four, leaves blocked what the caller had
  // blocked.
  ~TerminationSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

  bool anyPending() const {
    sigset_t pending;
    sigpending(&pending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      if (sigismember(&pending, signal) == 1) return true;
    }
    return false;
  }

 private:
  sigset_t held_;
  sigset_t before_;
};

// A new file beside `path`: "PATH.tmp-PID-N", with the first N not taken.
Result<UniqueFd> createBeside(const std::string& path, std::string& tempPath) {
  for (int attempt = 0;; ++attempt) {
    tempPath = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    // O_EXCL makes the call fail if the name exists, so no other file is overwritten; that failure
    // moves on to the next number, up to 99.
    UniqueFd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return fd;
    if (errno != EEXIST || attempt == 99) {
      return std::unexpected(fileOperationError("open", tempPath, errno));
    }
  }
}

// Owns the descriptor, so early returns close it too.
Status writeAll(UniqueFd fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileOperationError("write", path, errno));
    }
    // write may take less than it was given: 4 of 10 bytes leaves 6 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(fileOperationError("fsync", path, errno));
  // Some file systems report a failed write only at close.
  if (int error = fd.close(); error != 0) {
    return std::unexpected(fileOperationError("close", path, error));
  }
  return {};
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view bytes) {
  // Declared first and so destroyed last: a held signal arrives after the unlink below, not
  // before.
  const TerminationSignalsHeld held;
  std::string tempPath;
  Result<UniqueFd> fd = createBeside(path, tempPath);
  if (!fd) return std::unexpected(fd.error());
  Status written = writeAll(std::move(*fd), tempPath, bytes);
  if (written && held.anyPending()) written = std::unexpected(Error("interrupted"));
  if (written && ::rename(tempPath.c_str(), path.c_str()) != 0) {
    written = std::unexpected(
        Error("rename " + tempPath + " to " + path + ": " + systemErrorText(errno)));
  }
  if (!written) ::unlink(tempPath.c_str());
  return written;
}

}  // namespace geotally::makegeodb
