#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/geo_database.h"
#include "logformat/log_record.h"
#include "parser/log_reading.h"
#include "parser/log_stats.h"
#include "parser/run_counts.h"
#include "support/byte_stream.h"
#include "support/error.h"
#include "support/system_error.h"
#include "tally/tally_run.h"
#include "totals/country_totals.h"
#include "totals/run_totals.h"

namespace geotally {

// The figures of every country, and what the run read to make them.
struct ParsedLogs {
  StatsMap stats;
  RunCounts counts;  // of the logs alone
  // The runs behind the tallies added, taken together; none without any.
  std::optional<TallyRun> added;
  VisitorSplit visitors = VisitorSplit::none;
  // The requests of the tallies' entries that the run's excluded addresses
  // left out.
  std::uint64_t tallyRequestsLeftOut = 0;
};

// Saved tallies for a run to add to its own counts and where to save the
// tally of them all; the tallies whose addresses are its returning
// visitors, which add nothing and are saved in no tally; and the networks
// to count IPv6 clients by (none: as the tallies count them, or by address).
struct TallyPlan {
  std::vector<std::string> added;
  std::optional<std::string> savePath;
  std::vector<std::string> returning;
  std::optional<unsigned> ipv6Prefix;
};

// The analysis of one run: holds the opened database for the whole run.
class Geotally {
 public:
  explicit Geotally(std::unique_ptr<GeoDatabase> db) : db_(std::move(db)) {}

  // Reads logs (none when null) to their end, adds the saved tallies of
  // plan (none, for a plain run) to their counts, saves the tally of them
  // all when asked, and gives the figures of every country for the
  // requests logged in the window: the same as one run over all the logs
  // behind them. Fails when reading the logs or the database fails, since
  // figures from part of them would pass for the whole. Errors come with
  // their context: "error parsing log files", "error reading tally",
  // "error adding tallies" or "error writing tally".
  Result<ParsedLogs> run(ByteStream* logs, const Window& window, const TallyPlan& plan = {}) const;

  const GeoDatabase& database() const { return *db_; }

  // Reads the logs of later runs so; the combined layout, with no proxies,
  // until this is called.
  void readLogsAs(LogReading reading) {
    reading_ = std::make_shared<const LogReading>(std::move(reading));
  }

 private:
  std::unique_ptr<GeoDatabase> db_;
  std::shared_ptr<const LogReading> reading_;

  Result<ParsedLogs> runAll(ByteStream* logs, const Window& window, const TallyPlan& plan) const;
};

// What a run that ran out of memory says, wherever it did: a constant, for
// making a message may need the memory that is not there.
inline constexpr std::string_view kOutOfMemoryLine =
    "error parsing log files: cannot allocate memory";
static_assert(kOutOfMemoryLine.starts_with(kRunFailureContext) &&
              kOutOfMemoryLine.ends_with(kOutOfMemoryText));

// Opens the database; "error opening IP2Location database: ..." on failure.
Result<Geotally> NewGeotally(const std::string& dbFile);

// The figures of every country key of totals, as the report shows them: a
// total beyond the signed range is left out (0) rather than shown negative.
// New visitors are the distinct addresses that are not returning ones.
StatsMap statsOf(const CountryTotals& totals);

}  // namespace geotally
