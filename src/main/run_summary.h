#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "geodb/maxmind_ranges.h"
#include "main/command_line.h"
#include "parser/run_counts.h"
#include "tally/tally_run.h"

namespace geotally {

// What a finished run read and did, for the person who started it.
struct RunSummary {
  std::vector<std::string> logFiles;
  RunCounts counts;
  Window window;
  std::vector<IgnoredArgument> ignored;
  // The tallies added, and the runs behind them taken together.
  std::size_t talliesAdded = 0;
  std::optional<TallyRun> tallies;
  // The requests of the tallies' entries that --exclude-address= left out.
  std::uint64_t tallyRequestsLeftOut = 0;
  // The database, when it was read from a MaxMind DB file.
  std::optional<MaxMindOrigin> maxMindDatabase;
  // The layout the lines were read in: a name, or empty for a template of
  // the user's own.
  std::string layoutName = "combined";
  // For a run that counted nothing: the layout the lines look like
  // (layoutHint), told in place of the general advice.
  std::optional<std::string> layoutHint;
};

// A few plain lines, each starting with "geotally: ": files and lines read
// and counted, the lines left out by reason, the window, the arguments that
// changed nothing, and, when lines were read but none counted, the likely
// reason and how to check it.
// With tallies added, what they read and counted and their window take the
// place of the logs' lines, or follow them in a run with logs too.
std::vector<std::string> summaryLines(const RunSummary& summary);

// What a run without the summary still tells, for a cron job to mail: one
// line when it ignored arguments, naming the first, and one when its logs
// gave lines but none was counted, with the likely reason. None for a run
// that went as asked.
std::vector<std::string> warningLines(const RunSummary& summary);

}  // namespace geotally
