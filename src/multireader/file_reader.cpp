#include "multireader/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_io.h"
#include "support/system_error.h"

namespace geotally {

Result<FileReader> FileReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileOperationError("open", path, errno));
  return FileReader(UniqueFd(fd), path);
}

ReadResult FileReader::Read(std::span<char> buffer) {
  // read(2) answers an empty buffer with 0, which would pass for the end.
  if (buffer.empty()) return {};
  Result<std::size_t> count = readSome(buffer);
  if (!count) return {0, ReadStatus::failed, std::move(count.error())};
  return {*count, *count == 0 ? ReadStatus::end : ReadStatus::ok, std::nullopt};
}

Result<std::size_t> FileReader::readSome(std::span<char> buffer) {
  const SystemResult count = readOnce(fd_.get(), buffer);
  if (!count) return std::unexpected(fileOperationError("read", path_, count.error()));
  return *count;
}

Result<std::optional<std::size_t>> FileReader::peekStart(std::span<char> buffer) {
  const SystemResult count = readOnceAt(fd_.get(), 0, buffer, ::pread);
  if (count) return *count;
  if (count.error() == ESPIPE) return std::nullopt;
  return std::unexpected(fileOperationError("read", path_, count.error()));
}

Status FileReader::moveBack(std::size_t count) {
  // With nothing to give back this succeeds even on a pipe, where lseek would fail.
  if (count == 0) return {};
  // Part of reading: the bytes go back to be read again later.
  if (::lseek(fd_.get(), -static_cast<off_t>(count), SEEK_CUR) < 0) {
    return std::unexpected(fileOperationError("read", path_, errno));
  }
  return {};
}

Status FileReader::Close() {
  int errnum = fd_.close();
  if (errnum != 0) return std::unexpected(fileOperationError("close", path_, errnum));
  return {};
}

}  // namespace geotally
