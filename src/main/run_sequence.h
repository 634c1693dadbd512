#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "parser/parser.h"
#include "parser/run_counts.h"
#include "support/line_output.h"

namespace geotally {

// What a run tells on standard error, besides a report it cannot write.
struct RunFeedback {
  bool progress = false;  // a progress line while reading (a terminal only)
  bool summary = false;   // the summary once the report is out
  std::vector<IgnoredArgument> ignored;
};

// Opens the database and the logs, computes the figures, prints the report
// or the one-line error to out, and closes the logs after the last line is
// printed. A report that cannot be written is a failure, told to errors.
// The progress line and the summary go to errors too; a failed run has no
// summary, its message says what matters. With tallies to add or save, the
// logs (which may then be none) go through Geotally::tallyLogFiles. Returns
// the process exit status. The logs are read as reading says, or in the
// combined layout when it is nothing.
int runSequence(const std::string& databasePath, const Window& window,
                const std::vector<std::string>& logFiles,
                const std::optional<LogReading>& reading, const TallyPlan& tallies,
                const RunFeedback& feedback, LineOutput& out, LineOutput& errors);

}  // namespace geotally
