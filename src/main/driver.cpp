#include "main/driver.h"

#include <sys/resource.h>

#include <optional>
#include <span>
#include <string_view>

#include "main/command_line.h"
#include "main/date_option.h"
#include "main/exit_status.h"
#include "main/help_text.h"
#include "main/log_format_option.h"
#include "main/run_files.h"
#include "main/run_sequence.h"
#include "support/descriptor_limit.h"
#include "support/out_of_memory.h"

namespace geotally {

namespace {

// Help or the version, asked for as the only argument: the run's whole
// product, so a failure to write it fails the run.
int printAnswer(const std::string& text, LineOutput& out, LineOutput& errors) {
  if (Status written = out.writeLine(text); !written) {
    (void)errors.writeLine(wrapError(written.error(), "error writing help").message());
    return kExitFailure;
  }
  return kExitSuccess;
}

// The files named are refused before anything is read when the run would
// count one twice or its save would replace one it must not.
Status checkRunFiles(const std::string& database, const std::vector<std::string>& logFiles,
                     const TallyPlan& tallies) {
  if (Status distinct = checkLogsDistinct(logFiles); !distinct) return distinct;
  if (!tallies.savePath) return {};
  return checkSavePath(*tallies.savePath, {database, logFiles, tallies.added, tallies.returning});
}

// The message for inputs a run cannot take, if they are such.
std::optional<std::string_view> inputsFault(const std::vector<std::string>& logFiles,
                                            const TallyPlan& tallies, OptionArguments options) {
  // Saved tallies can stand in for the logs.
  if (logFiles.empty() && tallies.added.empty()) {
    return "error: at least one --log-file option must be specified";
  }
  // A tally holds addresses and their sums, not when each request came, so
  // only logs can be cut to a window.
  if (logFiles.empty() &&
      (firstOptionValue(options, kDateFromOption) || firstOptionValue(options, kDateToOption))) {
    return "error: a tally cannot be cut to a window: --date-from= and --date-to= apply to "
           "--log-file= logs, and this run has none";
  }
  return std::nullopt;
}

int runCommandLine(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors,
                   StandardError standardError) {
  raiseDescriptorLimit();
  if (arguments.size() == 2 && arguments[1] == "--help")
    return printAnswer(helpText(), out, errors);
  if (arguments.size() == 2 && arguments[1] == "--version") {
    return printAnswer(versionLine(), out, errors);
  }
  if (arguments.size() < 3) {
    (void)out.writeLine(kUsageLine);
    return kExitUsage;
  }
  const OptionArguments options = std::span(arguments).subspan(2);

  // The priority is set before anything else runs, so that it already holds
  // for a run that stops at the start time. A refusal (a lower value than
  // the current one, without privilege) leaves the priority as it was.
  if (const std::optional<int> nice = getNiceOption(options)) {
    static_cast<void>(setpriority(PRIO_PROCESS, 0, *nice));
  }

  const Result<Instant> start = getDateOption(options);
  if (!start) {
    (void)out.writeLine(wrapError(start.error(), "error parsing date").message());
    return kExitFailure;
  }

  const Result<std::optional<Instant>> end = getDateToOption(options);
  if (!end) {
    (void)out.writeLine(wrapError(end.error(), "error parsing --date-to").message());
    return kExitFailure;
  }

  const Result<ReportFormat> format = getFormatOption(options);
  if (!format) {
    (void)out.writeLine(wrapError(format.error(), "error parsing --format").message());
    return kExitFailure;
  }

  const Result<std::optional<unsigned>> ipv6Prefix = getIpv6PrefixOption(options);
  if (!ipv6Prefix) {
    (void)out.writeLine(wrapError(ipv6Prefix.error(), "error parsing --ipv6-prefix").message());
    return kExitFailure;
  }

  Result<std::optional<LogReading>> reading = getLogReading(options);
  if (!reading) {
    (void)out.writeLine(reading.error().message());
    return kExitFailure;
  }

  const std::vector<std::string> logFiles = getLogFiles(options);
  TallyPlan tallies{allOptionValues(options, kAddTallyOption),
                    {},
                    allOptionValues(options, kReturningFromOption),
                    *ipv6Prefix};
  if (const std::optional<std::string_view> save = firstOptionValue(options, kSaveTallyOption)) {
    tallies.savePath.emplace(*save);
  }
  if (const std::optional<std::string_view> fault = inputsFault(logFiles, tallies, options)) {
    (void)out.writeLine(*fault);
    return kExitFailure;
  }
  // An empty window is told once the run is known to take one.
  const Window window{*start, *end};
  if (window.end && !(*start < *window.end)) {
    (void)out.writeLine("error: empty window: --date-to=" + formatInstant(*window.end) +
                        " is not after the start, " + formatInstant(*start));
    return kExitFailure;
  }
  if (Status usable = checkRunFiles(arguments[1], logFiles, tallies); !usable) {
    (void)out.writeLine(usable.error().message());
    return kExitFailure;
  }

  RunFeedback feedback;
  feedback.progress = standardError == StandardError::terminal;
  feedback.summary = feedback.progress || hasSummaryOption(options);
  feedback.ignored = getIgnoredArguments(options);
  return runSequence(arguments[1], window, logFiles, *reading, tallies, feedback, out, errors,
                     *format);
}

}  // namespace

int runGeotally(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors,
                StandardError standardError) {
  // Whatever step ran out of memory, the run ends with a message rather
  // than an abort.
  return catchOutOfMemory([&] { return runCommandLine(arguments, out, errors, standardError); },
                          [&] {
                            (void)out.writeLine(kOutOfMemoryLine);
                            return kExitFailure;
                          });
}

}  // namespace geotally
