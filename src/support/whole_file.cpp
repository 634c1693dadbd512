#include "support/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_io.h"
#include "support/system_error.h"
#include "support/unique_fd.h"

namespace geotally {

namespace {

Result<std::string> readAll(int fd, std::string_view name) {
  std::string text;
  // Sized up front for a regular file, so that a large file is read without
  // copying it again and again.
  if (struct stat status; ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    text.reserve(static_cast<std::size_t>(status.st_size));
  }
  char buffer[1 << 16];
  while (true) {
    const SystemResult got = readFully(fd, buffer);
    if (!got) return std::unexpected(fileOperationError("read", name, got.error()));
    text.append(buffer, *got);
    if (*got < sizeof buffer) return text;
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(fileOperationError("open", path, errno));
  return readAll(file.get(), path);
}

Result<std::string> readStandardInput() { return readAll(STDIN_FILENO, kStandardInput); }

}  // namespace geotally
