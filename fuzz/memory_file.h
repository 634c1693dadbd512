// What the fuzz targets of file readers share: a file in memory that each
// input is written to, the text a decoder gave, and a failure that stops the
// fuzzer.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace fuzzing {

using Bytes = std::span<const std::uint8_t>;

// Far more than the largest input can decode to, except for bombs, which are
// left alone once they reach it.
constexpr std::size_t kMaxText = 64 << 20;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct Decoded {
  std::string text;
  bool ok = false;
};

// One file in memory, rewritten for every input, opened by its path.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) fail("memfd_create failed");
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  void write(Bytes bytes) const {
    if (ftruncate(fd_, 0) != 0) fail("ftruncate failed");
    if (!bytes.empty() &&
        pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      fail("pwrite failed");
    }
  }

 private:
  int fd_;
};

// The one file of a fuzz target.
inline const MemoryFile& inputFile() {
  static const MemoryFile file("fuzz_input");
  return file;
}

}  // namespace fuzzing
