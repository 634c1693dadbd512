#pragma once

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally::testing {

// A month of logs as the nightly job would have kept it, made by running
// geotally: November 2026, a log per day, but for two days when the server
// logged nothing. Each day's report (reports/2026-11-DD.json) and tally come
// from a run over all the logs cut to that day; the month's report merges
// the daily tallies.
struct MonthFixture {
  std::string reportsDirectory;
  std::string monthReport;             // from the daily tallies
  std::string wholeRun;                // one run over every log, cut to the month
  std::vector<unsigned> daysWithLogs;  // day numbers
  std::vector<unsigned> daysWithout;
};

// Fails the test (and gives what it made so far) when a run fails.
MonthFixture makeMonthFixture(const TempDir& dir);

}  // namespace geotally::testing
