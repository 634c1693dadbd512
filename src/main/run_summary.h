#pragma once

#include <cstddef>
#include <string>
#include <optional>
#include <vector>

#include "geodb/maxmind_ranges.h"
#include "main/command_line.h"
#include "parser/run_counts.h"

namespace geotally {

// What a finished run read and did, for the person who started it.
struct RunSummary {
  std::vector<std::string> logFiles;
  RunCounts counts;
  Window window;
  std::vector<IgnoredArgument> ignored;
  // The database, when it was read from a MaxMind DB file.
  std::optional<MaxMindOrigin> maxMindDatabase;
};

// A few plain lines, each starting with "geotally: ": files and lines read
// and counted, the lines left out by reason, the window, the arguments that
// changed nothing, and, when lines were read but none counted, the likely
// reason and how to check it.
std::vector<std::string> summaryLines(const RunSummary& summary);

}  // namespace geotally
