#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/report.h"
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
// The progress line and the summary go to errors too, or without the
// summary the warnings of a run that ignored arguments or counted none of
// the lines it read; a failed run has neither, its message says what
// matters. With tallies to add, the logs may be none. Returns the process
// exit status. The logs are read as reading says, or in the combined layout
// when it is nothing; the report is printed in `format`.
int runSequence(const std::string& databasePath, const Window& window,
                const std::vector<std::string>& logFiles, const std::optional<LogReading>& reading,
                const TallyPlan& tallies, const RunFeedback& feedback, LineOutput& out,
                LineOutput& errors, ReportFormat format = ReportFormat::json);

}  // namespace geotally
