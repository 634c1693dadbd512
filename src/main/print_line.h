#pragma once

#include <ostream>
#include <string_view>

namespace geotally {

// Every message and the report go out this way: one line, then a line feed.
// The line is flushed at once so that it is complete before whatever the run
// does next (closing the log files, ending the process). A failed write is
// not reported: there is nowhere left to report it.
inline void printLine(std::ostream& out, std::string_view line) {
  out << line << '\n' << std::flush;
}

}  // namespace geotally
