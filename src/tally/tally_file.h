#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/replace_file.h"
#include "tally/tally_writer.h"

namespace geotally {

// Writes a tally in place of its path through a FileReplacement, so that
// the path always holds either the tally it held before or the whole new
// one. Dropped before commit, the file beside it is removed and the path is
// left alone. Failures read as FileReplacement's.
class TallyFile {
 public:
  static Result<std::unique_ptr<TallyFile>> create(const std::string& path, const TallyRun& run);

  // As TallyWriter's.
  Status addRun(const EncodedRun& run);
  Status addBlocks(const EncodedBlocks& blocks);
  Status commit();

 private:
  TallyFile(std::unique_ptr<FileReplacement> file, const TallyRun& run);
  Status drain();
  Status drainIfFull();

  std::unique_ptr<FileReplacement> file_;
  TallyWriter writer_;
};

}  // namespace geotally
