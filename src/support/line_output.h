#pragma once

#include <string_view>

#include "support/error.h"

namespace geotally {

// Where a program's lines go: each program's run writes its product and its
// messages through two of these, standard output and standard error in the
// program, memory in tests.
class LineOutput {
 public:
  virtual ~LineOutput() = default;

  // Writes line and a line feed, all of it, before returning, so that it is
  // out before whatever the run does next. Fails with the system's text for
  // why not, such as "no space left on device".
  virtual Status writeLine(std::string_view line) = 0;

  // Writes text as it is, with no line feed: a page that ends as it will,
  // or a progress line that redraws itself in place on a terminal.
  virtual Status writeText(std::string_view text) = 0;
};

}  // namespace geotally
