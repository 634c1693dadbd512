#pragma once

#include <string_view>

#include "support/error.h"

namespace geotally {

// Where a run's lines go: the report and the messages to standard output;
// the line saying that the report could not be written, the progress line
// and the summary to standard error.
class LineOutput {
 public:
  virtual ~LineOutput() = default;

  // Writes line and a line feed, all of it, before returning, so that it is
  // out before whatever the run does next. Fails with the system's text for
  // why not, such as "no space left on device".
  virtual Status writeLine(std::string_view line) = 0;

  // Writes text as it is, with no line feed: the progress line redraws
  // itself in place on a terminal.
  virtual Status writeText(std::string_view text) = 0;
};

}  // namespace geotally
