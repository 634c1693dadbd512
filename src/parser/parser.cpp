#include "parser/parser.h"

#include <limits>

#include "logformat/line_format.h"
#include "logformat/pipeline.h"
#include "parser/traffic_reducer.h"
#include "support/out_of_memory.h"
#include "totals/run_totals.h"

namespace geotally {
namespace {

// Runs the pipeline over logs into reducer, in the layout reading names
// (the combined one when there is none); gives what the run read.
Result<RunCounts> countLogs(ByteStream& logs, const LogReading* reading, TrafficReducer& reducer) {
  // Outlives the pipeline, which matches lines with it.
  std::optional<LineFormat> combined;
  std::unique_ptr<ParsePipeline> pipeline;
  if (reading != nullptr) {
    reducer.readRecordsAs(reading->records);
    pipeline = RunParsePipeline(logs, reading->layout, reducer);
  } else {
    Result<LineFormat> format = CompileLineFormat(accessLogFormat);
    if (!format) return std::unexpected(format.error());
    combined = std::move(*format);
    pipeline = RunParsePipeline(logs, *combined, reducer);
  }
  while (pipeline->results().take()) {
  }
  if (Status finished = pipeline->finish(); !finished) return std::unexpected(finished.error());
  RunCounts counts = reducer.runCounts();
  counts.linesRead = pipeline->linesRead();
  counts.notCombinedLayout = pipeline->linesRead() - pipeline->linesMatched();
  return counts;
}

// What a run over a window was, for its tally: a run of its own among
// those the tally holds.
TallyRun runOf(const Window& window, const RunCounts& counts) {
  // The version is set with the tally it is saved in.
  // The settings are set with the tally too, from all the run added up.
  return TallyRun{window, counts, "", {newLoggedRun(window.start, window.end)}, {}};
}

// The tally to save of a run that read logs (none when it read none) and
// added the runs of tallies (none without any), with what it left out.
TallySave saveOf(const std::string& path, std::optional<TallyRun> logs, const AddedTallies& added) {
  if (const std::optional<TallyRun> runs = added.runs()) {
    logs = logs ? combineRuns(*logs, *runs) : *runs;
  }
  TallySave save{path, logs ? *logs : TallyRun{}};
  save.run.version = GEOTALLY_VERSION;
  save.run.settings = added.settingsOfSum();
  return save;
}

// What the run asks of what it adds up, from how it reads its logs.
RunSettings settingsOf(const LogReading* reading, const TallyPlan& plan, ByteStream* logs) {
  RunSettings settings;
  if (reading != nullptr) {
    const Exclusions& excluded = reading->records.excluded;
    settings.excluded = excluded.addresses.ranges();
    if (excluded.crawlers == CrawlerLines::leftOut) settings.crawlers = CrawlerSetting::leftOut;
  }
  settings.ipv6Prefix = plan.ipv6Prefix;
  if (logs != nullptr) settings.logs = RunSettings::Logs::read;
  return settings;
}

}  // namespace

Result<Geotally> NewGeotally(const std::string& dbFile) {
  Result<std::unique_ptr<GeoDatabase>> db = OpenGeoDatabase(dbFile);
  if (!db) return std::unexpected(wrapError(db.error(), "error opening IP2Location database"));
  return Geotally(std::move(*db));
}

Result<ParsedLogs> Geotally::run(ByteStream* logs, const Window& window,
                                 const TallyPlan& plan) const {
  // An allocation that fails here, on the calling thread, stops the
  // pipeline as its destructor runs; those on the pipeline's threads come
  // back from finish().
  return catchOutOfMemory([&] { return runAll(logs, window, plan); },
                          [] { return std::unexpected(Error(std::string(kOutOfMemoryLine))); });
}

Result<ParsedLogs> Geotally::runAll(ByteStream* logs, const Window& window,
                                    const TallyPlan& plan) const {
  // The tallies are opened first, so that a missing one, or two that hold
  // the same run, are told before the logs are read.
  Result<AddedTallies> added =
      AddedTallies::open(plan.added, settingsOf(reading_.get(), plan, logs));
  if (!added) return std::unexpected(added.error());
  Result<ReturningTallies> returning = ReturningTallies::open(plan.returning, added->ipv6Prefix());
  if (!returning) return std::unexpected(returning.error());

  ParsedLogs parsed;
  parsed.added = added->runs();
  if (!returning->empty()) parsed.visitors = VisitorSplit::returningAndNew;
  // Without logs, the run itself counted nothing and its window is none of
  // the tally's.
  std::optional<TallyRun> logged;
  TrafficReducer reducer(window);
  TableParts table;
  if (logs != nullptr) {
    Result<RunCounts> counts = countLogs(*logs, reading_.get(), reducer);
    if (!counts) return std::unexpected(wrapError(counts.error(), kRunFailureContext));
    parsed.counts = *counts;
    if (plan.savePath) logged = runOf(window, *counts);
    table = reducer.takeParts(tableThreads(reducer.tableSize(), defaultTotalsThreads()));
  }
  std::optional<TallySave> save;
  if (plan.savePath) save = saveOf(*plan.savePath, std::move(logged), *added);

  Result<CountryTotals> totals = countryTotals(*db_, table, *added, *returning, save);
  if (!totals) return std::unexpected(totals.error());
  parsed.stats = statsOf(*totals);
  parsed.tallyRequestsLeftOut = totals->requestsLeftOut;
  return parsed;
}

StatsMap statsOf(const CountryTotals& totals) {
  const auto shown = [](std::uint64_t total) {
    return total > std::uint64_t{std::numeric_limits<std::int64_t>::max()}
               ? 0
               : static_cast<std::int64_t>(total);
  };
  StatsMap stats;
  for (std::size_t k = 0; k < totals.keys.size(); ++k) {
    const CountryTotals::Figures& figures = totals.figures[k];
    stats[totals.keys[k]] =
        LogStats{shown(figures.bytes), shown(figures.requests), shown(figures.addresses),
                 shown(figures.returning), shown(figures.addresses - figures.returning)};
  }
  return stats;
}

}  // namespace geotally
