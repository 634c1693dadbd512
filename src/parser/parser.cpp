#include "parser/parser.h"

#include <new>

#include "logformat/line_format.h"
#include "logformat/pipeline.h"
#include "parser/tally_resolver.h"
#include "parser/traffic_reducer.h"
#include "support/system_error.h"
#include "tally/merged_entries.h"
#include "tally/tally_file.h"
#include "tally/tally_reader.h"

namespace geotally {

namespace {

// Merges the sources, saves the merged tally when asked, and gives the
// figures of it.
Result<StatsMap> mergeTallies(const GeoDatabase& db, const std::vector<EntrySource*>& sources,
                              const TallyRun& run, const std::optional<std::string>& savePath) {
  const auto writeError = [](const Error& cause) {
    return std::unexpected(wrapError(cause, "error writing tally"));
  };
  std::unique_ptr<TallyFile> file;
  if (savePath) {
    Result<std::unique_ptr<TallyFile>> created = TallyFile::create(*savePath, run);
    if (!created) return writeError(created.error());
    file = std::move(*created);
  }
  MergedEntries merged(sources);
  TallyResolver resolver(db);
  TallyEntry entry;
  while (true) {
    Result<bool> more = merged.next(entry);
    if (!more) return std::unexpected(wrapError(more.error(), "error reading tally"));
    if (!*more) break;
    resolver.add(entry);
    if (file) {
      if (Status added = file->add(entry); !added) return writeError(added.error());
    }
  }
  if (file) {
    if (Status committed = file->commit(); !committed) return writeError(committed.error());
  }
  StatsMap stats;
  addResultRecord(stats, resolver.finish().resultRecord());
  return stats;
}

}  // namespace

Result<Geotally> NewGeotally(const std::string& dbFile) {
  Result<std::unique_ptr<GeoDatabase>> db = OpenGeoDatabase(dbFile);
  if (!db) return std::unexpected(wrapError(db.error(), "error opening IP2Location database"));
  return Geotally(std::move(*db));
}

Result<StatsMap> Geotally::ParseLogFile(ByteStream& stream, Instant start) const {
  // An allocation that fails here, on the calling thread, stops the
  // pipeline as its destructor runs; those on the pipeline's threads come
  // back from finish().
  try {
    return parseAll(stream, start);
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemoryError());
  }
}

Result<StatsMap> Geotally::parseAll(ByteStream& stream, Instant start) const {
  StatsMap stats;
  TrafficReducer reducer(*db, start);
  if (Status ran = runPipeline(stream, reducer, stats); !ran) return std::unexpected(ran.error());
  return stats;
}

Status Geotally::runPipeline(ByteStream& stream, TrafficReducer& reducer, StatsMap& stats) const {
  Result<LineFormat> format = CompileLineFormat(accessLogFormat);
  if (!format) return std::unexpected(format.error());
  std::unique_ptr<ParsePipeline> pipeline = RunParsePipeline(stream, *format, reducer);
  while (std::optional<LogRecord> result = pipeline->results().take()) {
    addResultRecord(stats, *result);
  }
  return pipeline->finish();
}

Result<StatsMap> Geotally::TallyLogFiles(ByteStream* logs, Instant start,
                                         const TallyPlan& plan) const {
  try {
    return tallyAll(logs, start, plan);
  } catch (const std::bad_alloc&) {
    return std::unexpected(wrapError(outOfMemoryError(), "error parsing log files"));
  }
}

Result<StatsMap> Geotally::tallyAll(ByteStream* logs, Instant start, const TallyPlan& plan) const {
  // The tallies are opened first, so that a missing one is told before the
  // logs are read.
  std::vector<std::unique_ptr<TallyReader>> added;
  for (const std::string& path : plan.added) {
    Result<std::unique_ptr<TallyReader>> reader = TallyReader::open(path);
    if (!reader) return std::unexpected(wrapError(reader.error(), "error reading tally"));
    added.push_back(std::move(*reader));
  }

  std::optional<TallyRun> run;
  std::vector<EntrySource*> sources;
  TrafficReducer reducer(*db, start);
  std::vector<std::unique_ptr<TableEntries>> own;
  if (logs != nullptr) {
    reducer.keepTableForTally();
    StatsMap none;
    if (Status ran = runPipeline(*logs, reducer, none); !ran) {
      return std::unexpected(wrapError(ran.error(), "error parsing log files"));
    }
    own = reducer.takeTallyEntries();
    for (const std::unique_ptr<TableEntries>& source : own) sources.push_back(source.get());
    run.emplace();
    run->start = start;
  }
  for (const std::unique_ptr<TallyReader>& reader : added) {
    sources.push_back(reader.get());
    run = run ? combineRuns(*run, reader->run()) : reader->run();
  }
  if (!run) run.emplace();
  run->version = GEOTALLY_VERSION;
  return mergeTallies(*db, sources, *run, plan.savePath);
}

void addResultRecord(StatsMap& stats, const LogRecord& record) {
  for (const LogField& field : record.fields()) {
    processMetricField(stats, field.name, record, "_traffic", &LogStats::Traffic);
    processMetricField(stats, field.name, record, "_visits", &LogStats::Visits);
    processMetricField(stats, field.name, record, "_unique", &LogStats::UniqueVisits);
  }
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
