#include "support/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace geotally {

namespace {

// Calls read(into, count, done) until buffer is full or it gives 0 (the
// end), going on after short reads and interruptions.
template <typename Read>
SystemResult readUntilFull(std::span<char> buffer, const Read& read) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = read(buffer.data() + done, buffer.size() - done, done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Calls read until it gives an answer other than an interruption.
template <typename Read>
SystemResult readUninterrupted(const Read& read) {
  while (true) {
    const ssize_t got = read();
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace

SystemResult readOnce(int fd, std::span<char> buffer) {
  return readUninterrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
}

SystemResult readOnceAt(int fd, std::uint64_t offset, std::span<char> buffer,
                        PositionalRead readAt) {
  return readUninterrupted(
      [&] { return readAt(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
}

SystemResult readFully(int fd, std::span<char> buffer) {
  return readUntilFull(
      buffer, [&](char* into, std::size_t count, std::size_t) { return ::read(fd, into, count); });
}

SystemResult readFullyAt(int fd, std::uint64_t offset, std::span<char> buffer,
                         PositionalRead readAt) {
  return readUntilFull(buffer, [&](char* into, std::size_t count, std::size_t done) {
    return readAt(fd, into, count, static_cast<off_t>(offset + done));
  });
}

SystemStatus writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

SystemStatus writeAll(int fd, std::span<iovec> parts) {
  while (!parts.empty()) {
    const ssize_t written = ::writev(fd, parts.data(), static_cast<int>(parts.size()));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(errno);
    // A short write, to a pipe or a nearly full disk: go on after what went.
    auto done = static_cast<std::size_t>(written);
    while (!parts.empty() && done >= parts.front().iov_len) {
      done -= parts.front().iov_len;
      parts = parts.subspan(1);
    }
    if (!parts.empty()) {
      parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + done;
      parts.front().iov_len -= done;
    }
  }
  return {};
}

}  // namespace geotally
