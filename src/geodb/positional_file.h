#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "support/error.h"
#include "support/unique_fd.h"

namespace geotally {

// A file opened for reading by offset only: no read moves a shared file
// position, so reads from several threads never disturb each other.
class PositionalFile {
 public:
  // How the bytes at an offset are read: pread(2), or a stand-in that
  // tests use to make the system fail where they choose.
  using ReadAt = ssize_t (*)(int fd, void* buffer, std::size_t count, off_t offset);

  PositionalFile() = default;

  // Fails with "open PATH: reason".
  static Result<PositionalFile> open(const std::string& path);
  static Result<PositionalFile> open(const std::string& path, ReadAt readAt);

  const std::string& path() const { return path_; }

  // The file's size in bytes. Fails with "stat PATH: reason".
  Result<std::uint64_t> size() const;

  // Reads up to buffer.size() bytes at `offset`; fewer only where the file
  // ends. Fails with "read PATH: reason" when the system refuses.
  Result<std::size_t> readSome(std::uint64_t offset, std::span<char> buffer) const;

  // Reads exactly buffer.size() bytes at `offset`; fails with "EOF" when the
  // file ends first.
  Status readExactly(std::uint64_t offset, std::span<char> buffer) const;

 private:
  PositionalFile(UniqueFd fd, std::string path, ReadAt readAt)
      : fd_(std::move(fd)), path_(std::move(path)), readAt_(readAt) {}

  UniqueFd fd_;
  std::string path_;
  ReadAt readAt_ = ::pread;
};

}  // namespace geotally
