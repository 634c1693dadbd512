#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "geodb/geo_database.h"
#include "logformat/log_record.h"
#include "parser/log_stats.h"
#include "parser/run_counts.h"
#include "support/byte_stream.h"
#include "support/error.h"

namespace geotally {

// The figures of every country, and what the run read to make them.
struct ParsedLogs {
  StatsMap stats;
  RunCounts counts;
};

// The analysis of one run: holds the opened database for the whole run.
class Geotally {
 public:
  explicit Geotally(std::unique_ptr<GeoDatabase> db) : db(std::move(db)) {}

  // Reads stream to its end and gives the figures of every country for the
  // requests logged in the window. Fails only when reading the stream
  // fails, since figures from part of the logs would pass for the whole.
  Result<ParsedLogs> ParseLogFile(ByteStream& stream, const Window& window) const;

  std::unique_ptr<GeoDatabase> db;

 private:
  Result<ParsedLogs> parseAll(ByteStream& stream, const Window& window) const;
};

// Opens the database; "error opening IP2Location database: ..." on failure.
Result<Geotally> NewGeotally(const std::string& dbFile);

// Moves one field of a result record into stats, when its name ends in
// suffix: the rest of the name is the country key and counter is the figure
// that the suffix stands for. The key's entry is made even when the value
// cannot be read.
void processMetricField(StatsMap& stats, std::string_view name, const LogRecord& record,
                        std::string_view suffix, std::int64_t LogStats::*counter);

}  // namespace geotally
