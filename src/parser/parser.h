#pragma once

#include <cstdint>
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
#include "tally/tally_run.h"

namespace geotally {

// The figures of every country, and what the run read to make them.
struct ParsedLogs {
  StatsMap stats;
  RunCounts counts;  // of the logs alone
  // The runs behind the tallies added, taken together; none without any.
  std::optional<TallyRun> added;
};

class TrafficReducer;

// Saved tallies for a run to add to its own counts, and where to save the
// tally of them all.
struct TallyPlan {
  std::vector<std::string> added;
  std::optional<std::string> savePath;
};

// The analysis of one run: holds the opened database for the whole run.
class Geotally {
 public:
  explicit Geotally(std::unique_ptr<GeoDatabase> db) : db_(std::move(db)) {}

  // Reads stream to its end and gives the figures of every country for the
  // requests logged in the window. Fails only when reading the stream
  // fails, since figures from part of the logs would pass for the whole.
  Result<ParsedLogs> ParseLogFile(ByteStream& stream, const Window& window) const;

  // Reads logs (none when null) as ParseLogFile does, adds the saved
  // tallies of plan to its counts and saves the tally of them all when
  // asked, then gives the figures of it all: the same as one run over all
  // the logs behind them. Errors come with their context: "error parsing
  // log files", "error reading tally" or "error writing tally".
  Result<ParsedLogs> tallyLogFiles(ByteStream* logs, const Window& window,
                                   const TallyPlan& plan) const;

  const GeoDatabase& database() const { return *db_; }

  // Reads the logs of later runs so; the combined layout, with no proxies,
  // until this is called.
  void readLogsAs(LogReading reading) {
    reading_ = std::make_shared<const LogReading>(std::move(reading));
  }

 private:
  std::unique_ptr<GeoDatabase> db_;
  std::shared_ptr<const LogReading> reading_;

  Result<ParsedLogs> parseAll(ByteStream& stream, const Window& window) const;
  // Runs the pipeline over stream into reducer; the figures, if any, into
  // stats. Gives what the run read.
  Result<RunCounts> runPipeline(ByteStream& stream, TrafficReducer& reducer,
                                StatsMap& stats) const;
  Result<ParsedLogs> tallyAll(ByteStream* logs, const Window& window,
                              const TallyPlan& plan) const;
};

// Opens the database; "error opening IP2Location database: ..." on failure.
Result<Geotally> NewGeotally(const std::string& dbFile);

// Moves every field of a result record into stats, as processMetricField
// does.
void addResultRecord(StatsMap& stats, const LogRecord& record);

// Moves one field of a result record into stats, when its name ends in
// suffix: the rest of the name is the country key and counter is the figure
// that the suffix stands for. The value is added as addResultValue adds it;
// the key's entry is made even when the value is left out.
void processMetricField(StatsMap& stats, std::string_view name, const LogRecord& record,
                        std::string_view suffix, std::int64_t LogStats::*counter);

}  // namespace geotally
