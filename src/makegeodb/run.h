#pragma once

#include <string>
#include <vector>

#include "support/line_output.h"

namespace geotally::makegeodb {

// One run. `arguments` is the argument vector, entry 0 (the program name,
// never examined) included. Writes the database they name; the help and the
// version go to `out`, the usage, the messages and the summary to `errors`.
// Returns the exit status (makegeodb/exit_status.h).
int runMakeGeodb(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors);

}  // namespace geotally::makegeodb
