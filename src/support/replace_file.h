#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/unique_fd.h"

namespace geotally {

// Puts a new file in place of `path` by writing it beside it (in the same
// directory, as "PATH.tmp-PID-N", with the mode any new file gets) and
// renaming it over `path` once it is whole and on disk, the directory then
// synced too. Whoever opens `path` finds the old file or the whole new one,
// never a part, even after a crash.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, on whichever thread they land, remove
// the file beside while it is written and then end the process as they
// would have: only SIGKILL or a crash can leave it behind. Signals whose
// disposition is to be ignored stay ignored. No thread's signal mask is
// touched, so none is left to a thread that does nothing about it. A caller
// that holds these signals blocked finds its replacement refused as
// "interrupted" when one is pending at the commit, and takes it after.
//
// One replacement at a time per process. Failures read "open PATH: reason",
// "write PATH: reason", "fsync PATH: reason", "close PATH: reason", "rename
// TEMPORARY to PATH: reason", "fsync DIRECTORY: reason" or "interrupted"; on
// any failure the file beside is removed and `path` is left as it was.
class FileReplacement {
 public:
  static Result<std::unique_ptr<FileReplacement>> begin(const std::string& path);
  // Without a commit, removes the file beside.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  Status write(std::string_view bytes);
  // Asks the disk to start on the bytes written so far, so that the sync of
  // commit waits for little.
  void startWriteBack();
  // Syncs, closes and renames the file over the path, then syncs the
  // directory.
  Status commit();

  const std::string& temporaryPath() const { return temporary_; }

 private:
  // The ending signals' handlers while the file beside is written.
  class CleanupOnSignals;

  FileReplacement(std::unique_ptr<CleanupOnSignals> cleanup, std::string path,
                  std::string temporary, UniqueFd fd);
  Status syncDirectory() const;

  std::unique_ptr<CleanupOnSignals> cleanup_;  // destroyed last

  std::string path_;
  std::string temporary_;
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  std::uint64_t writtenBack_ = 0;
  bool committed_ = false;
};

// The whole of `bytes` in place of `path`, as above.
Status replaceFile(const std::string& path, std::string_view bytes);

}  // namespace geotally
