#pragma once

#include <string>
#include <vector>

#include "main/line_output.h"
#include "parser/parser.h"
#include "parser/run_counts.h"

namespace geotally {

// Opens the database and the logs, computes the figures, prints the report
// or the one-line error to out, and closes the logs after the last line is
// printed. A report that cannot be written is a failure, told to errors.
// Returns the process exit status. With tallies to add or save, the logs
// (which may then be none) go through Geotally::TallyLogFiles.
int runSequence(const std::string& databasePath, const Window& window,
                const std::vector<std::string>& logFiles, const TallyPlan& tallies, LineOutput& out,
                LineOutput& errors);

}  // namespace geotally
