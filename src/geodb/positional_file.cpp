#include "geodb/positional_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "support/file_io.h"
#include "support/system_error.h"

namespace geotally {

Result<PositionalFile> PositionalFile::open(const std::string& path) { return open(path, ::pread); }

Result<PositionalFile> PositionalFile::open(const std::string& path, ReadAt readAt) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileOperationError("open", path, errno));
  return PositionalFile(UniqueFd(fd), path, readAt);
}

Result<std::uint64_t> PositionalFile::size() const {
  struct stat status;
  if (::fstat(fd_.get(), &status) != 0)
    return std::unexpected(fileOperationError("stat", path_, errno));
  return static_cast<std::uint64_t>(status.st_size);
}

Result<std::size_t> PositionalFile::readSome(std::uint64_t offset, std::span<char> buffer) const {
  // Offsets beyond what off_t can hold lie beyond the end of any file.
  constexpr std::uint64_t offsetLimit = std::numeric_limits<off_t>::max();
  if (offset > offsetLimit - buffer.size()) return 0;

  const SystemResult got = readFullyAt(fd_.get(), offset, buffer, readAt_);
  if (!got) return std::unexpected(fileOperationError("read", path_, got.error()));
  return *got;
}

Status PositionalFile::readExactly(std::uint64_t offset, std::span<char> buffer) const {
  const Result<std::size_t> got = readSome(offset, buffer);
  if (!got) return std::unexpected(got.error());
  if (*got < buffer.size()) return std::unexpected(endOfFileError());
  return {};
}

}  // namespace geotally
