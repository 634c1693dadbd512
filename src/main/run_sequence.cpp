#include "main/run_sequence.h"

#include "main/exit_status.h"
#include "main/layout_hint.h"
#include "main/progress_line.h"
#include "main/read_progress.h"
#include "main/report.h"
#include "main/run_summary.h"
#include "multireader/multireader.h"
#include "parser/parser.h"

namespace geotally {
namespace {

// The message is all there is to say: a failure to write it leaves nowhere
// to tell, and the exit status says the run failed all the same.
int printError(LineOutput& out, const Error& cause, std::string_view context) {
  (void)out.writeLine(wrapError(cause, context).message());
  return kExitFailure;
}

// The same, with the progress line on the terminal while the logs are
// read; it is erased before anything else is printed.
Result<ParsedLogs> analyseInView(const Geotally& geotally, ByteStream* logs, const Window& window,
                                 const TallyPlan& tallies, const std::vector<std::string>& logFiles,
                                 const RunFeedback& feedback, LineOutput& errors) {
  if (!feedback.progress || logs == nullptr) return geotally.run(logs, window, tallies);
  ProgressStream counted(*logs, logFiles);
  ProgressLine line(counted, errors);
  Result<ParsedLogs> parsed = geotally.run(&counted, window, tallies);
  line.stop();
  return parsed;
}

// Standard error is for the person watching, or for cron's mail: lines
// that cannot be written change neither the report nor the exit status.
void printLines(const std::vector<std::string>& lines, LineOutput& errors) {
  for (const std::string& line : lines) {
    if (!errors.writeLine(line)) return;
  }
}

RunSummary summaryOf(const std::vector<std::string>& logFiles,
                     const std::optional<LogReading>& reading, const RunCounts& counts,
                     const Window& window, const RunFeedback& feedback) {
  RunSummary summary;
  summary.logFiles = logFiles;
  summary.counts = counts;
  summary.window = window;
  summary.ignored = feedback.ignored;
  if (reading) summary.layoutName = reading->layout.name();
  if (counts.linesRead > 0 && counts.counted == 0 && !logFiles.empty()) {
    summary.layoutHint = layoutHint(logFiles.front(), summary.layoutName);
  }
  return summary;
}

}  // namespace

int runSequence(const std::string& databasePath, const Window& window,
                const std::vector<std::string>& logFiles, const std::optional<LogReading>& reading,
                const TallyPlan& tallies, const RunFeedback& feedback, LineOutput& out,
                LineOutput& errors, ReportFormat format) {
  Result<Geotally> geotally = NewGeotally(databasePath);
  if (!geotally) return printError(out, geotally.error(), "cannot create log parser");
  if (reading) geotally->readLogsAs(*reading);

  std::optional<Result<std::unique_ptr<CombinedLogReader>>> reader;
  if (!logFiles.empty()) {
    reader = NewCombinedLogReader(logFiles);
    if (!*reader) return printError(out, reader->error(), "error opening log files");
  }

  ByteStream* logs = reader ? reader->value().get() : nullptr;
  const Result<ParsedLogs> parsed =
      analyseInView(*geotally, logs, window, tallies, logFiles, feedback, errors);
  int status = kExitSuccess;
  if (!parsed) {
    // The run's errors carry their context.
    (void)out.writeLine(parsed.error().message());
    status = kExitFailure;
  } else if (Result<std::string> report = RenderReportAs(parsed->stats, format, parsed->visitors);
             !report) {
    status = printError(out, report.error(), "error marshaling data to JSON");
  } else if (Status written = out.writeLine(*report); !written) {
    // The report is lost, so the run has failed: standard output cannot
    // carry the news, standard error is the one place left.
    (void)errors.writeLine(wrapError(written.error(), "error writing report").message());
    status = kExitFailure;
  } else {
    RunSummary summary = summaryOf(logFiles, reading, parsed->counts, window, feedback);
    summary.talliesAdded = tallies.added.size();
    summary.tallies = parsed->added;
    summary.tallyRequestsLeftOut = parsed->tallyRequestsLeftOut;
    summary.maxMindDatabase = geotally->database().maxMindOrigin();
    printLines(feedback.summary ? summaryLines(summary) : warningLines(summary), errors);
  }
  // Closed only once the last line is out; what the close says changes
  // neither the output nor the exit status.
  if (reader) (void)(**reader)->Close();
  return status;
}

}  // namespace geotally
