#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/instant.h"

namespace geotally {

// Opens the database and the logs, computes the figures, prints the report
// or the one-line error to out, and closes the logs after the last line is
// printed. Returns the process exit status.
int runSequence(const std::string& databasePath, Instant start,
                const std::vector<std::string>& logFiles, std::ostream& out);

}  // namespace geotally
