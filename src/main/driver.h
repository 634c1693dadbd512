#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace geotally {

// One whole run of the program. `arguments` is the argument vector, entry 0
// (the program name, never examined) included; every line goes to `out`.
// Returns the exit status (main/exit_status.h).
int runGeotally(const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace geotally
