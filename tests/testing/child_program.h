#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace geotally::testing {

// What a calling script sees of one run of the built program that the test
// set up itself.
struct ChildRun {
  std::string out;  // empty when prepare sent standard output elsewhere
  std::string err;  // likewise for standard error
  int status = -1;  // the exit status; -1 when a signal ended the program
  int signal = 0;   // the signal that ended it, if one did
};

// Runs the built geotally with the given arguments (entry 0 excluded):
// standard input from /dev/null and standard output and error into files,
// then `prepare`, in the child just before the program starts, which may
// replace descriptors, set limits or give up privileges. A prepare that
// fails should _exit with a status of its own.
ChildRun runPrepared(const std::vector<std::string>& arguments,
                     const std::function<void()>& prepare);
// The same with another copy of the program, at binary.
ChildRun runPrepared(const std::string& binary, const std::vector<std::string>& arguments,
                     const std::function<void()>& prepare);

// The first `count` CPUs this process may use, as its only ones, for a
// prepare to call; false when it may use fewer.
bool useCpus(std::size_t count);

}  // namespace geotally::testing
