#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "support/byte_stream.h"
#include "support/error.h"
#include "support/unique_fd.h"

namespace geotally {

// One log file opened for reading, read front to back with read(2).
class FileReader : public ByteStream {
 public:
  // Fails with "open PATH: system text".
  static Result<FileReader> open(const std::string& path);

  ReadResult Read(std::span<char> buffer) override;

  // Up to buffer.size() bytes; 0 only at the end of the file. Fails with
  // "read PATH: system text".
  Result<std::size_t> readSome(std::span<char> buffer);

  // Up to buffer.size() bytes from the start of the file, read without
  // moving its offset; nullopt for a file that has no offsets (a pipe or a
  // terminal), of which nothing is taken. Fails with "read PATH: system
  // text".
  Result<std::optional<std::size_t>> peekStart(std::span<char> buffer);

  // Sets the offset back by `count` bytes, which must have just been read, so
  // that they are read again. Fails with "read PATH: system text".
  Status moveBack(std::size_t count);

  // Fails with "close PATH: system text". Later calls do nothing.
  Status Close();

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_.get(); }

 private:
  FileReader(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
};

}  // namespace geotally
