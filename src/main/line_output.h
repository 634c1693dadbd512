#pragma once

#include <string_view>

#include "support/error.h"

namespace geotally {

// Where a run's lines go: the report and the messages to standard output,
// and the one line saying that the report could not be written to standard
// error, the only place left for it.
class LineOutput {
 public:
  virtual ~LineOutput() = default;

  // Writes line and a line feed, all of it, before returning, so that it is
  // out before whatever the run does next. Fails with the system's text for
  // why not, such as "no space left on device".
  virtual Status writeLine(std::string_view line) = 0;
};

}  // namespace geotally
