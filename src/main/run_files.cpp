#include "main/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <utility>

#include "support/file_io.h"
#include "support/system_error.h"
#include "support/unique_fd.h"
#include "tally/tally_format.h"

namespace geotally {
namespace {

struct Identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// What the path leads to, through any symbolic links; none if stat fails.
std::optional<Identity> identityOf(const std::string& path, struct stat& status) {
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino};
}

std::optional<Identity> identityOf(const std::string& path) {
  struct stat status;
  return identityOf(path, status);
}

std::unexpected<Error> tallyRefusal(Error cause) {
  return std::unexpected(wrapError(std::move(cause), "error writing tally"));
}

std::unexpected<Error> refusal(const std::string& path, std::string_view why) {
  return tallyRefusal(Error(path + " " + std::string(why)));
}

// The one of paths that is the file at identity, if any.
const std::string* sameFile(const std::vector<std::string>& paths, const Identity& identity) {
  for (const std::string& path : paths) {
    if (identityOf(path) == identity) return &path;
  }
  return nullptr;
}

// Whether the file starts as a tally does, read as the tally reader reads
// it: a tally cut short still is one, and may be replaced.
Status checkIsTally(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    return tallyRefusal(fileOperationError("open", path, errno));
  }
  std::string start(tallyFormat::kMagic.size(), '\0');
  const SystemResult count = readFully(fd.get(), start);
  if (!count) return tallyRefusal(fileOperationError("read", path, count.error()));
  if (*count == 0) return refusal(path, "is an empty file, not a tally, so it is not replaced");
  start.resize(*count);
  if (!tallyFormat::kMagic.starts_with(start)) {
    return refusal(path, "is not a tally (no GEOTALLY at its start), so it is not replaced");
  }
  return {};
}

}  // namespace

Status checkLogsDistinct(const std::vector<std::string>& logs) {
  // Thousands of logs are looked up by identity, not compared pairwise.
  std::map<std::pair<dev_t, ino_t>, const std::string*> seen;
  for (const std::string& log : logs) {
    const std::optional<Identity> identity = identityOf(log);
    if (!identity) continue;
    const auto [earlier, added] = seen.try_emplace({identity->device, identity->inode}, &log);
    if (!added) {
      return std::unexpected(Error("error: --log-file=" + *earlier->second +
                                   " and --log-file=" + log + " name the same file"));
    }
  }
  return {};
}

Status checkSavePath(const std::string& path, const RunFiles& files) {
  if (path.empty()) {
    return tallyRefusal(Error("--save-tally= names no file"));
  }
  struct stat status;
  const std::optional<Identity> identity = identityOf(path, status);
  // A new file, or one whose directory cannot be looked into: creating it
  // tells what is wrong.
  if (!identity) return {};
  if (S_ISDIR(status.st_mode)) return refusal(path, "is a directory");
  if (const std::string* log = sameFile(files.logs, *identity)) {
    return refusal(path, "is the same file as --log-file=" + *log);
  }
  if (const std::string* tally = sameFile(files.addedTallies, *identity)) {
    return refusal(path, "is the same file as --add-tally=" + *tally);
  }
  if (const std::string* tally = sameFile(files.returningTallies, *identity)) {
    return refusal(path, "is the same file as --returning-from=" + *tally);
  }
  if (identityOf(files.database) == identity) {
    return refusal(path, "is the same file as the database " + files.database);
  }
  if (!S_ISREG(status.st_mode)) return refusal(path, "is not a regular file");
  return checkIsTally(path);
}

}  // namespace geotally
