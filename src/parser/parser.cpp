#include "parser/parser.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

#include "logformat/line_format.h"
#include "logformat/pipeline.h"
#include "parser/merge_save.h"
#include "parser/result_fields.h"
#include "parser/traffic_reducer.h"
#include "support/out_of_memory.h"
#include "support/system_error.h"
#include "support/usable_cpus.h"
#include "tally/tally_file.h"
#include "tally/tally_reader.h"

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
  return catchOutOfMemory([&] { return parseAll(stream, window); });
}

Result<ParsedLogs> Geotally::parseAll(ByteStream& stream, const Window& window) const {
  StatsMap stats;
  TrafficReducer reducer(*db_, window);
  Result<RunCounts> counts = runPipeline(stream, reducer, stats);
  if (!counts) return std::unexpected(counts.error());
  if (Status read = db_->readFailure(); !read) return std::unexpected(read.error());
  return ParsedLogs{std::move(stats), *counts, std::nullopt};
}

Result<RunCounts> Geotally::runPipeline(ByteStream& stream, TrafficReducer& reducer,
                                        StatsMap& stats) const {
  std::unique_ptr<ParsePipeline> pipeline;
  std::optional<LineFormat> combined;
  if (reading_) {
    reducer.readRecordsAs(reading_->records);
    pipeline = RunParsePipeline(stream, reading_->layout, reducer);
  } else {
    Result<LineFormat> format = CompileLineFormat(accessLogFormat);
    if (!format) return std::unexpected(format.error());
    combined = std::move(*format);
    pipeline = RunParsePipeline(stream, *combined, reducer);
  }
  while (std::optional<LogRecord> result = pipeline->results().take()) {
    addResultRecord(stats, *result);
  }
  if (Status finished = pipeline->finish(); !finished) return std::unexpected(finished.error());
  RunCounts counts = reducer.runCounts();
  counts.linesRead = pipeline->linesRead();
  counts.notCombinedLayout = pipeline->linesRead() - pipeline->linesMatched();
  return counts;
}

Result<ParsedLogs> Geotally::tallyLogFiles(ByteStream* logs, const Window& window,
                                           const TallyPlan& plan) const {
  return catchOutOfMemory([&] { return tallyAll(logs, window, plan); },
                          [] {
                            return std::unexpected(
                                wrapError(outOfMemoryError(), "error parsing log files"));
                          });
}

namespace {

std::vector<TallyReader*> readersOf(const std::vector<std::unique_ptr<TallyReader>>& readers) {
  std::vector<TallyReader*> pointers;
  for (const std::unique_ptr<TallyReader>& reader : readers) pointers.push_back(reader.get());
  return pointers;
}

std::size_t mergeThreads() { return std::clamp<std::size_t>(usableCpus(), 1, 8); }

// The tallies at paths, opened, each to be read from its start, none of
// them holding a run another holds: its requests would count twice.
Result<std::vector<std::unique_ptr<TallyReader>>> openTallies(
    const std::vector<std::string>& paths) {
  std::vector<std::unique_ptr<TallyReader>> readers;
  std::vector<const TallyRun*> runs;
  for (const std::string& path : paths) {
    Result<std::unique_ptr<TallyReader>> reader = TallyReader::open(path);
    if (!reader) return std::unexpected(wrapError(reader.error(), "error reading tally"));
    readers.push_back(std::move(*reader));
    runs.push_back(&readers.back()->run());
  }
  if (const std::optional<SharedRun> shared = findSharedRun(runs)) {
    return std::unexpected(Error("error adding tallies: " + paths[shared->first] + " and " +
                                 paths[shared->second] + " hold the same run (" +
                                 describeRun(shared->run) + ")"));
  }
  return readers;
}

// The totals of the merge of the run's own entries and the tallies plan
// adds, while the same merge is written to plan's path.
Result<CountryTotals> saveAndResolve(const GeoDatabase& db, const TallyPlan& plan,
                                     const TallyRun& run,
                                     const std::vector<std::unique_ptr<TableEntries>>& own,
                                     const std::vector<TallyReader*>& added) {
  Result<std::unique_ptr<TallyFile>> file = TallyFile::create(*plan.savePath, run);
  if (!file) return std::unexpected(wrapError(file.error(), "error writing tally"));
  return resolveAndSave(db, own, added, mergeThreads(), **file);
}

// What a run over a window was, for its tally: a run of its own among
// those the tally holds.
TallyRun runOf(const Window& window, const RunCounts& counts) {
  TallyRun run;
  run.runs.push_back(newLoggedRun(window.start, window.end));
  run.start = window.start;
  run.end = window.end;
  run.linesRead = counts.linesRead;
  run.counted = counts.counted;
  run.firstCounted = counts.firstCounted;
  run.lastCounted = counts.lastCounted;
  return run;
}

}  // namespace

Result<ParsedLogs> Geotally::tallyAll(ByteStream* logs, const Window& window,
                                      const TallyPlan& plan) const {
  // The tallies are opened first, so that a missing one, or two that hold
  // the same run, are told before the logs are read.
  Result<std::vector<std::unique_ptr<TallyReader>>> added = openTallies(plan.added);
  if (!added) return std::unexpected(added.error());

  // Without logs, the run itself counted nothing and its window is none of
  // the tally's.
  ParsedLogs parsed;
  std::optional<TallyRun> run;
  TrafficReducer reducer(*db_, window);
  std::vector<std::unique_ptr<TableEntries>> own;
  if (logs != nullptr) {
    reducer.keepTableForTally();
    StatsMap none;
    Result<RunCounts> counts = runPipeline(*logs, reducer, none);
    if (!counts) return std::unexpected(wrapError(counts.error(), "error parsing log files"));
    parsed.counts = *counts;
    own = reducer.takeTallyEntries();
    run = runOf(window, *counts);
  }
  for (const std::unique_ptr<TallyReader>& reader : *added) {
    parsed.added = parsed.added ? combineRuns(*parsed.added, reader->run()) : reader->run();
  }
  if (parsed.added) run = run ? combineRuns(*run, *parsed.added) : *parsed.added;
  if (!run) run.emplace();
  run->version = GEOTALLY_VERSION;

  Result<CountryTotals> totals =
      plan.savePath ? saveAndResolve(*db_, plan, *run, own, readersOf(*added))
                    : resolveInRanges(*db_, own, readersOf(*added), mergeThreads());
  if (!totals) return std::unexpected(totals.error());
  if (Status read = db_->readFailure(); !read) {
    return std::unexpected(wrapError(read.error(), "error parsing log files"));
  }
  addResultRecord(parsed.stats, totals->resultRecord());
  return parsed;
}

void addResultRecord(StatsMap& stats, const LogRecord& record) {
  for (const LogField& field : record.fields()) {
    for (const ResultField& figure : kResultFields) {
      processMetricField(stats, field.name, record, figure.suffix, figure.counter);
    }
  }
}

void processMetricField(StatsMap& stats, std::string_view name, const LogRecord& record,
                        std::string_view suffix, std::int64_t LogStats::*counter) {
  if (!name.ends_with(suffix)) return;
  const std::string key(name.substr(0, name.size() - suffix.size()));
  LogStats& entry = stats[key];
  if (Result<std::string_view> value = record.GetField(name)) {
    addResultValue(entry.*counter, *value);
  }
}

}  // namespace geotally
