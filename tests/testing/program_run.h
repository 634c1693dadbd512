#pragma once

#include <string>
#include <vector>

namespace geotally::testing {

// What a calling script sees of one run of the built program.
struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; -1 when the program did not exit normally
};

// Runs the built geotally with the given arguments (entry 0 excluded) and
// standard input from /dev/null.
ProgramRun runProgram(const std::vector<std::string>& arguments);

// The same for another built program, at `program`.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace geotally::testing
