#include "htmlreport/page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace geotally::html {

namespace {

// "PATH.part-PID-N" beside the page, with the first N not taken; the mode
// is what any new file gets under the umask, as a redirection would give.
Result<UniqueFd> createPartFile(const std::string& path, std::string& partPath) {
  constexpr int kAttempts = 100;
  for (int attempt = 0;; ++attempt) {
    partPath = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    UniqueFd fd(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.valid()) return fd;
    if (errno != EEXIST || attempt + 1 == kAttempts) {
      return std::unexpected(fileOperationError("open", partPath, errno));
    }
  }
}

Status writeDurably(UniqueFd fd, const std::string& partPath, std::string_view page) {
  for (std::size_t done = 0; done < page.size();) {
    const ssize_t count = ::write(fd.get(), page.data() + done, page.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(fileOperationError("write", partPath, errno));
    done += static_cast<std::size_t>(count);
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(fileOperationError("write", partPath, errno));
  if (const int error = fd.close(); error != 0) {
    return std::unexpected(fileOperationError("write", partPath, error));
  }
  return {};
}

}  // namespace

Status replacePageFile(const std::string& path, std::string_view page) {
  std::string partPath;
  Result<UniqueFd> fd = createPartFile(path, partPath);
  if (!fd) return std::unexpected(fd.error());
  Status done = writeDurably(std::move(*fd), partPath, page);
  if (done && ::rename(partPath.c_str(), path.c_str()) != 0) {
    done = std::unexpected(
        Error("rename " + partPath + " to " + path + ": " + systemErrorText(errno)));
  }
  if (!done) ::unlink(partPath.c_str());
  return done;
}

}  // namespace geotally::html
