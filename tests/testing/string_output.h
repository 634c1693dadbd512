#pragma once

#include <string>
#include <string_view>

#include "support/line_output.h"

namespace geotally::testing {

// Lines kept in memory, for a program's run function called inside a test
// program.
class StringOutput : public LineOutput {
 public:
  Status writeLine(std::string_view line) override {
    text += line;
    text += '\n';
    return {};
  }

  Status writeText(std::string_view more) override {
    text += more;
    return {};
  }

  std::string text;
};

}  // namespace geotally::testing
