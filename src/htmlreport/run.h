#pragma once

#include <string>
#include <vector>

#include "support/line_output.h"

namespace geotally::html {

// One run. `arguments` is the argument vector, entry 0 (the program name,
// never examined) included. Reads the report they name, writes the page to
// `out` and the messages to `errors`. Returns the exit status
// (htmlreport/exit_status.h).
int runGeotallyHtml(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors);

}  // namespace geotally::html
