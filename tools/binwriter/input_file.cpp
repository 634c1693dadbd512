#include "binwriter/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace geotally::binwriter {

Result<std::string> ReadInputFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(fileOperationError("open", path, errno));
  std::string contents;
  // Sized up front for a regular file, so that a large list is read without
  // copying it again and again.
  if (struct stat status; ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
    contents.reserve(static_cast<std::size_t>(status.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileOperationError("read", path, errno));
    }
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace geotally::binwriter
