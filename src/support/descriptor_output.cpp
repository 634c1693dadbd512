/*
 * Both writers describe their bytes as iovec entries and hand them to one loop, which calls writev
 * until no entry is left, so success means that the descriptor took every byte.
 */
#include "support/descriptor_output.h"

#include <array>
#include <cerrno>
#include <span>

#include "support/system_error.h"

namespace geotally {

Status DescriptorOutput::writeLine(std::string_view line) {
  static char lineFeed = '\n';
  std::array<iovec, 2> parts = {iovec{const_cast<char*>(line.data()), line.size()},
                                iovec{&lineFeed, 1}};
  return writeAll(parts);
}

Status DescriptorOutput::writeText(std::string_view text) {
  std::array<iovec, 1> parts = {iovec{const_cast<char*>(text.data()), text.size()}};
  return writeAll(parts);
}

Status DescriptorOutput::writeAll(std::span<iovec> rest) {
  while (!rest.empty()) {
    const ssize_t written = ::writev(fd_, rest.data(), static_cast<int>(rest.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error(systemErrorText(errno)));
    }
    // A short write, to a pipe or a nearly full disk: go on after what went.
    auto done = static_cast<std::size_t>(written);
    // Drops the entries that went out whole: for "abc" and its line feed, a write of 3 leaves just
    // the line feed. The >= also drops an entry of length zero, so empty text ends the loop.
    while (!rest.empty() && done >= rest.front().iov_len) {
      done -= rest.front().iov_len;
      rest = rest.subspan(1);
    }
    if (!rest.empty()) {
      rest.front().iov_base = static_cast<char*>(rest.front().iov_base) + done;
      rest.front().iov_len -= done;
    }
  }
  return {};
}

}  // namespace geotally
