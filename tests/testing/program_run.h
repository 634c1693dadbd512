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
// standard input from /dev/null. A `launcher`, when given, is a command that
// is run instead and given the program's path and arguments after its own,
// such as {"/bin/sh", "-c", "ulimit -Sn 64 && exec \"$0\" \"$@\""}.
ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& launcher = {});

}  // namespace geotally::testing
