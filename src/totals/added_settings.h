#pragma once

#include <string>
#include <vector>

#include "support/error.h"
#include "tally/tally_run.h"
#include "totals/run_totals.h"

namespace geotally {

// Whether tallies made so can be added to one another and to a run made so.
// Each takes the tallies' paths and their runs, in the same order; every
// failure reads "error adding tallies: ..." and names the tallies.

// A tally holds no user agents: its crawler setting must be the run's.
Status checkCrawlerSettings(const std::vector<std::string>& paths,
                            const std::vector<const TallyRun*>& tallies, const RunSettings& run);

// The networks the run counts IPv6 clients by: --ipv6-prefix= when given,
// which none of the tallies may count finer; otherwise that of the tallies,
// which must all count alike, and alike with logs, which count by address.
Result<unsigned> chooseIpv6Prefix(const std::vector<std::string>& paths,
                                  const std::vector<const TallyRun*>& tallies,
                                  const RunSettings& run);

// A tally whose addresses tell returning visitors can be cut to the run's
// networks, ipv6Prefix, but not split into finer ones.
Status checkReturningPrefix(const std::vector<std::string>& paths,
                            const std::vector<const TallyRun*>& tallies, unsigned ipv6Prefix);

// A tally counted by networks can leave out only whole networks.
Status checkExclusionsWhole(const std::vector<std::string>& paths,
                            const std::vector<const TallyRun*>& tallies, const RunSettings& run);

}  // namespace geotally
