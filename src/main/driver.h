#pragma once

#include <string>
#include <vector>

#include "support/line_output.h"

namespace geotally {

// Whether standard error is a terminal, where someone watches the run.
enum class StandardError { terminal, other };

// One whole run of the program. `arguments` is the argument vector, entry 0
// (the program name, never examined) included; the report, the help and
// the messages go to `out`. `errors` gets the line saying that the report
// could not be written, and the summary when asked for with --summary or
// when it is a terminal, which also gets the progress line. Returns the
// exit status (main/exit_status.h), which a line that cannot be written
// never turns into success.
int runGeotally(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors,
                StandardError standardError = StandardError::other);

}  // namespace geotally
