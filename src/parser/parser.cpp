#include "parser/parser.h"

#include <new>

#include "logformat/line_format.h"
#include "logformat/pipeline.h"
#include "parser/traffic_reducer.h"
#include "support/system_error.h"

namespace geotally {

Result<Geotally> NewGeotally(const std::string& dbFile) {
  Result<std::unique_ptr<GeoDatabase>> db = OpenGeoDatabase(dbFile);
  if (!db) return std::unexpected(wrapError(db.error(), "error opening IP2Location database"));
  return Geotally(std::move(*db));
}

Result<ParsedLogs> Geotally::ParseLogFile(ByteStream& stream, const Window& window) const {
  // An allocation that fails here, on the calling thread, stops the
  // pipeline as its destructor runs; those on the pipeline's threads come
  // back from finish().
  try {
    return parseAll(stream, window);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemoryError());
  }
}

Result<ParsedLogs> Geotally::parseAll(ByteStream& stream, const Window& window) const {
  StatsMap stats;
  Result<LineFormat> format = CompileLineFormat(accessLogFormat);
  if (!format) return std::unexpected(format.error());
  TrafficReducer reducer(*db, window);
  std::unique_ptr<ParsePipeline> pipeline = RunParsePipeline(stream, *format, reducer);
  while (std::optional<LogRecord> result = pipeline->results().take()) {
    for (const LogField& field : result->fields()) {
      processMetricField(stats, field.name, *result, "_traffic", &LogStats::Traffic);
      processMetricField(stats, field.name, *result, "_visits", &LogStats::Visits);
      processMetricField(stats, field.name, *result, "_unique", &LogStats::UniqueVisits);
    }
  }
  if (Status finished = pipeline->finish(); !finished) return std::unexpected(finished.error());
  RunCounts counts = reducer.runCounts();
  counts.linesRead = pipeline->linesRead();
  counts.notCombinedLayout = pipeline->linesRead() - pipeline->linesMatched();
  return ParsedLogs{std::move(stats), counts};
}

void processMetricField(StatsMap& stats, std::string_view name, const LogRecord& record,
                        std::string_view suffix, std::int64_t LogStats::*counter) {
  if (!name.ends_with(suffix)) return;
  const std::string key(name.substr(0, name.size() - suffix.size()));
  LogStats& entry = stats[key];
  Result<std::int64_t> value = record.GetIntField(name);
  if (!value) return;
  // Signed addition that wraps around instead of overflowing.
  entry.*counter = static_cast<std::int64_t>(static_cast<std::uint64_t>(entry.*counter) +
                                             static_cast<std::uint64_t>(*value));
}

}  // namespace geotally
