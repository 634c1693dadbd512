#include "main/driver.h"

#include <sys/resource.h>

#include <new>
#include <optional>
#include <span>

#include "main/command_line.h"
#include "main/date_option.h"
#include "main/exit_status.h"
#include "main/run_sequence.h"
#include "support/descriptor_limit.h"

namespace geotally {

namespace {

int runCommandLine(const std::vector<std::string>& arguments, LineOutput& out,
                   LineOutput& errors) {
  raiseDescriptorLimit();
  if (arguments.size() < 3) {
    (void)out.writeLine(usageLine);
    return exitUsage;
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
    return exitFailure;
  }

  const Result<std::optional<Instant>> end = getDateToOption(options);
  if (!end) {
    (void)out.writeLine(wrapError(end.error(), "error parsing --date-to").message());
    return exitFailure;
  }
  const Window window{*start, *end};
  if (window.end && !(*start < *window.end)) {
    (void)out.writeLine("error: empty window: --date-to=" + formatInstant(*window.end) +
                        " is not after the start, " + formatInstant(*start));
    return exitFailure;
  }

  const std::vector<std::string> logFiles = getLogFiles(options);
  TallyPlan tallies{allOptionValues(options, "--add-tally="), {}};
  if (const std::optional<std::string_view> save = firstOptionValue(options, "--save-tally=")) {
    tallies.savePath.emplace(*save);
  }
  // Saved tallies can stand in for the logs.
  if (logFiles.empty() && tallies.added.empty()) {
    (void)out.writeLine("error: at least one --log-file option must be specified");
    return exitFailure;
  }

  return runSequence(arguments[1], window, logFiles, tallies, out, errors);
}

}  // namespace

int runGeotally(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors) {
  try {
    return runCommandLine(arguments, out, errors);
  } catch (const std::bad_alloc&) {
    // Whatever step ran out of memory, the run ends with a message rather
    // than an abort. The line is a constant: making one may need memory.
    (void)out.writeLine("error parsing log files: cannot allocate memory");
    return exitFailure;
  }
}

}  // namespace geotally
