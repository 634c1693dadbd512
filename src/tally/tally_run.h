#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/instant.h"

namespace geotally {

// What the run or runs behind a tally were: the window of requests they
// counted, how many lines they read and counted, when the first and the
// last counted request were logged, and the version of the program that
// wrote the tally.
struct TallyRun {
  Instant start;
  std::optional<Instant> end;  // none: no end to the window
  std::uint64_t linesRead = 0;
  std::uint64_t counted = 0;
  std::optional<Instant> firstCounted;
  std::optional<Instant> lastCounted;
  std::string version;

  friend bool operator==(const TallyRun&, const TallyRun&) = default;
};

// The run of a and b together: the earliest start and the latest end (no
// end if either has none), the sums of the line counts, the earliest first
// and the latest last counted request. The version is a's.
TallyRun combineRuns(const TallyRun& a, const TallyRun& b);

}  // namespace geotally
