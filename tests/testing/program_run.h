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

// Any program, with standard input and, if named, standard output taken from
// files; `out` then stays empty.
struct ProgramLaunch {
  std::string binary;
  std::vector<std::string> arguments;
  std::string inputPath = "/dev/null";
  std::string outputPath;  // empty: standard output is captured into `out`
  // Run instead, with the program's path and arguments after its own words.
  std::vector<std::string> launcher;
};
ProgramRun runProgram(const ProgramLaunch& launch);

// Another built program, at `program`, with standard input from /dev/null.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace geotally::testing
