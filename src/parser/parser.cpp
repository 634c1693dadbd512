#include "parser/parser.h"

#include <new>
#include <system_error>
#include <thread>

#include "logformat/line_format.h"
#include "logformat/pipeline.h"
#include "parser/result_fields.h"
#include "parser/tally_resolver.h"
#include "parser/traffic_reducer.h"
#include "support/out_of_memory.h"
#include "support/system_error.h"
#include "tally/merged_entries.h"
#include "tally/tally_file.h"
#include "tally/tally_reader.h"

namespace geotally {

namespace {

// Hands each entry of the merged sources to take, in order; stops at the
// first failure, of reading or of take.
template <typename Take>
Status forEachMerged(const std::vector<EntrySource*>& sources, Take take) {
  MergedEntries merged(sources);
  TallyEntry entry;
  while (true) {
    Result<bool> more = merged.next(entry);
    if (!more) return std::unexpected(wrapError(more.error(), "error reading tally"));
    if (!*more) return {};
    if (Status taken = take(entry); !taken) return taken;
  }
}

// The figures of the merged sources: each distinct address resolved once,
// in database order.
Result<StatsMap> resolveMerged(const GeoDatabase& db, const std::vector<EntrySource*>& sources) {
  TallyResolver resolver(db);
  const Status read = forEachMerged(sources, [&](const TallyEntry& entry) -> Status {
    resolver.add(entry);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  StatsMap stats;
  addResultRecord(stats, resolver.finish().resultRecord());
  return stats;
}

// Writes the merged sources into file and puts it in place.
Status writeMerged(const std::vector<EntrySource*>& sources, TallyFile& file) {
  const Status written = forEachMerged(sources, [&](const TallyEntry& entry) -> Status {
    if (Status added = file.add(entry); !added) {
      return std::unexpected(wrapError(added.error(), "error writing tally"));
    }
    return {};
  });
  if (!written) return written;
  if (Status committed = file.commit(); !committed) {
    return std::unexpected(wrapError(committed.error(), "error writing tally"));
  }
  return {};
}

// Resolves one merge of the sources while another, of the same sources read
// a second time, is written on a thread of its own: the two take about as
// long, and each needs only the entries it reads. Without a thread the two
// run one after the other.
Result<StatsMap> resolveAndWrite(const GeoDatabase& db, const std::vector<EntrySource*>& sources,
                                 const std::vector<EntrySource*>& writerSources,
                                 TallyFile& file) {
  Status written;
  bool outOfMemory = false;
  std::thread writer;
  try {
    writer = std::thread([&] {
      try {
        written = writeMerged(writerSources, file);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    });
  } catch (const std::system_error&) {
    written = writeMerged(writerSources, file);
  }
  std::optional<Result<StatsMap>> stats;
  try {
    stats = resolveMerged(db, sources);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (writer.joinable()) writer.join();
  if (outOfMemory) throw std::bad_alloc();
  if (!*stats) return *stats;
  if (!written) return std::unexpected(written.error());
  return *stats;
}

}  // namespace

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
  return ParsedLogs{std::move(stats), *counts};
}

Result<RunCounts> Geotally::runPipeline(ByteStream& stream, TrafficReducer& reducer,
                                        StatsMap& stats) const {
  Result<LineFormat> format = CompileLineFormat(accessLogFormat);
  if (!format) return std::unexpected(format.error());
  std::unique_ptr<ParsePipeline> pipeline = RunParsePipeline(stream, *format, reducer);
  while (std::optional<LogRecord> result = pipeline->results().take()) {
    addResultRecord(stats, *result);
  }
  if (Status finished = pipeline->finish(); !finished) return std::unexpected(finished.error());
  RunCounts counts = reducer.runCounts();
  counts.linesRead = pipeline->linesRead();
  counts.notCombinedLayout = pipeline->linesRead() - pipeline->linesMatched();
  return counts;
}

Result<ParsedLogs> Geotally::TallyLogFiles(ByteStream* logs, const Window& window,
                                           const TallyPlan& plan) const {
  return catchOutOfMemory([&] { return tallyAll(logs, window, plan); },
                          [] {
                            return std::unexpected(
                                wrapError(outOfMemoryError(), "error parsing log files"));
                          });
}

namespace {

// What a run over a window was, for its tally.
TallyRun runOf(const Window& window, const RunCounts& counts) {
  TallyRun run;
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
  // The tallies are opened first, so that a missing one is told before the
  // logs are read.
  std::vector<std::unique_ptr<TallyReader>> added;
  for (const std::string& path : plan.added) {
    Result<std::unique_ptr<TallyReader>> reader = TallyReader::open(path);
    if (!reader) return std::unexpected(wrapError(reader.error(), "error reading tally"));
    added.push_back(std::move(*reader));
  }

  // Without logs, the run itself counted nothing and its window is none of
  // the tally's.
  ParsedLogs parsed;
  std::optional<TallyRun> run;
  std::vector<EntrySource*> sources;
  TrafficReducer reducer(*db_, window);
  std::vector<std::unique_ptr<TableEntries>> own;
  if (logs != nullptr) {
    reducer.keepTableForTally();
    StatsMap none;
    Result<RunCounts> counts = runPipeline(*logs, reducer, none);
    if (!counts) return std::unexpected(wrapError(counts.error(), "error parsing log files"));
    parsed.counts = *counts;
    own = reducer.takeTallyEntries();
    for (const std::unique_ptr<TableEntries>& source : own) sources.push_back(source.get());
    run = runOf(window, *counts);
  }
  for (const std::unique_ptr<TallyReader>& reader : added) {
    sources.push_back(reader.get());
    run = run ? combineRuns(*run, reader->run()) : reader->run();
  }
  if (!run) run.emplace();
  run->version = GEOTALLY_VERSION;
  if (!plan.savePath) {
    Result<StatsMap> stats = resolveMerged(*db_, sources);
    if (!stats) return std::unexpected(stats.error());
    parsed.stats = std::move(*stats);
    return parsed;
  }

  Result<std::unique_ptr<TallyFile>> file = TallyFile::create(*plan.savePath, *run);
  if (!file) return std::unexpected(wrapError(file.error(), "error writing tally"));
  // The writer reads the same entries again: the table's from the start,
  // the tallies' through readers of their own.
  std::vector<std::unique_ptr<EntrySource>> again;
  for (const std::unique_ptr<TableEntries>& source : own) again.push_back(source->fromStart());
  for (const std::string& path : plan.added) {
    Result<std::unique_ptr<TallyReader>> reader = TallyReader::open(path);
    if (!reader) return std::unexpected(wrapError(reader.error(), "error reading tally"));
    again.push_back(std::move(*reader));
  }
  std::vector<EntrySource*> writerSources;
  for (const std::unique_ptr<EntrySource>& source : again) writerSources.push_back(source.get());
  Result<StatsMap> stats = resolveAndWrite(*db_, sources, writerSources, **file);
  if (!stats) return std::unexpected(stats.error());
  parsed.stats = std::move(*stats);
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
