#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "parser/run_counts.h"

namespace geotally {

// What a finished run read and did, for the person who started it.
struct RunSummary {
  std::vector<std::string> logFiles;
  RunCounts counts;
  Window window;
  std::vector<IgnoredArgument> ignored;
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
std::vector<std::string> summaryLines(const RunSummary& summary);

}  // namespace geotally
