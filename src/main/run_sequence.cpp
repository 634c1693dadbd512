#include "main/run_sequence.h"

#include "main/exit_status.h"
#include "main/report.h"
#include "multireader/multireader.h"
#include "parser/parser.h"

namespace geotally {
namespace {

// The message is all there is to say: a failure to write it leaves nowhere
// to tell, and the exit status says the run failed all the same.
int printError(LineOutput& out, const Error& cause, std::string_view context) {
  (void)out.writeLine(wrapError(cause, context).message());
  return exitFailure;
}

}  // namespace

int runSequence(const std::string& databasePath, const Window& window,
                const std::vector<std::string>& logFiles, const TallyPlan& tallies, LineOutput& out,
                LineOutput& errors) {
  Result<Geotally> geotally = NewGeotally(databasePath);
  if (!geotally) return printError(out, geotally.error(), "cannot create log parser");

  std::optional<Result<std::unique_ptr<CombinedLogReader>>> reader;
  if (!logFiles.empty()) {
    reader = NewCombinedLogReader(logFiles);
    if (!*reader) return printError(out, reader->error(), "error opening log files");
  }

  const bool withTallies = !tallies.added.empty() || tallies.savePath;
  Result<ParsedLogs> stats =
      withTallies
          ? geotally->TallyLogFiles(reader ? reader->value().get() : nullptr, window, tallies)
          : geotally->ParseLogFile(***reader, window);
  int status = exitSuccess;
  if (!stats) {
    // The tally's errors carry their own context.
    if (withTallies) {
      (void)out.writeLine(stats.error().message());
      status = exitFailure;
    } else {
      status = printError(out, stats.error(), "error parsing log files");
    }
  } else if (Result<std::string> report = RenderReport(stats->stats); !report) {
    status = printError(out, report.error(), "error marshaling data to JSON");
  } else if (Status written = out.writeLine(*report); !written) {
    // The report is lost, so the run has failed: standard output cannot
    // carry the news, standard error is the one place left.
    (void)errors.writeLine(wrapError(written.error(), "error writing report").message());
    status = exitFailure;
  }
  // Closed only once the last line is out; what the close says changes
  // neither the output nor the exit status.
  if (reader) (void)(**reader)->Close();
  return status;
}

}  // namespace geotally
