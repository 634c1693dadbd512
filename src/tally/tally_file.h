#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/unique_fd.h"
#include "tally/tally_writer.h"

namespace geotally {

// Writes a tally to a file beside its path and renames it into place once
// it is whole and on disk, so that the path always holds either the tally
// it held before or the whole new one. Dropped before commit, the file
// beside it is removed and the path is left alone.
//
// Failures read "open PATH: ...", "write PATH: ..." or "rename PATH: ...".
class TallyFile {
 public:
  static Result<std::unique_ptr<TallyFile>> create(const std::string& path, const TallyRun& run);
  ~TallyFile();

  // As TallyWriter's.
  Status addRun(const EncodedRun& run);
  Status addBlocks(const EncodedBlocks& blocks);
  Status commit();

 private:
  TallyFile(std::string path, std::string temporary, UniqueFd fd, const TallyRun& run);
  Status drain();
  Status drainIfFull();

  std::string path_;
  std::string temporary_;
  UniqueFd fd_;
  TallyWriter writer_;
  std::uint64_t written_ = 0;  // bytes written to the file so far
  bool committed_ = false;
};

}  // namespace geotally
