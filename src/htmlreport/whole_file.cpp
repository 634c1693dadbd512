/*
 * Moves whole texts through POSIX descriptors, looping because one read or write may handle only
 * part of the data. A call interrupted by a signal is repeated; any other failure ends the loop
 * with an error made from errno.
 */
#include "htmlreport/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"
#include "support/unique_fd.h"

namespace geotally::html {

namespace {

Result<std::string> readAll(int fd, std::string_view name) {
  std::string text;
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileOperationError("read", name, errno));
    }
    // A read of zero bytes means the end of the input, so an empty file gives an empty string, not
    // an error.
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  if (path.empty()) return readAll(STDIN_FILENO, kStandardInput);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(fileOperationError("open", path, errno));
  return readAll(file.get(), path);
}

Status writeAll(int fd, std::string_view name, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fileOperationError("write", name, errno));
    }
    // After a short write the rest goes round again: 4 of 10 bytes written leaves 6.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace geotally::html
