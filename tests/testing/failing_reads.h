#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace geotally::testing {

// Where failingPread starts to fail: a read that reaches this offset fails
// as a disk's bad sector, or a network file system gone away, would.
inline std::atomic<std::uint64_t> failReadsFrom{~std::uint64_t{0}};

// pread(2), refused with EIO for any read that reaches failReadsFrom.
inline ssize_t failingPread(int fd, void* buffer, std::size_t count, off_t offset) {
  if (static_cast<std::uint64_t>(offset) + count > failReadsFrom.load()) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, buffer, count, offset);
}

// Sets failReadsFrom while it lives.
class FailingReads {
 public:
  explicit FailingReads(std::uint64_t from) { failReadsFrom = from; }
  ~FailingReads() { failReadsFrom = ~std::uint64_t{0}; }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
};

}  // namespace geotally::testing
