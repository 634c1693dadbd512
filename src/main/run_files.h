#pragma once

#include <string>
#include <vector>

#include "support/error.h"

namespace geotally {

// The files a run names on its command line.
struct RunFiles {
  std::string database;
  std::vector<std::string> logs;
  std::vector<std::string> addedTallies;
  std::vector<std::string> returningTallies;
};

// Refuses a file named twice among the logs, by any path (the same path,
// a symbolic or a hard link): its requests would count twice.
// "error: --log-file=A and --log-file=B name the same file". Paths that
// cannot be looked at are left for opening them to tell.
Status checkLogsDistinct(const std::vector<std::string>& logs);

// Refuses a --save-tally= path that the save would ruin or that cannot take
// it: none, a directory, anything but a regular file, an existing file that
// is not a tally, or one of the run's own files. Checked before anything
// is read, so that the refusal costs no run. Messages start "error writing
// tally: ".
Status checkSavePath(const std::string& path, const RunFiles& files);

}  // namespace geotally
