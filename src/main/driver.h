#pragma once

#include <string>
#include <vector>

#include "main/line_output.h"

namespace geotally {

// One whole run of the program. `arguments` is the argument vector, entry 0
// (the program name, never examined) included; every line goes to `out`,
// but for the one saying that the report could not be written, which goes
// to `errors`. Returns the exit status (main/exit_status.h), which a line
// that cannot be written never turns into success.
int runGeotally(const std::vector<std::string>& arguments, LineOutput& out, LineOutput& errors);

}  // namespace geotally
