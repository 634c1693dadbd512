#pragma once

#include <sys/uio.h>

#include <span>
#include <string_view>

#include "support/line_output.h"

namespace geotally {

// Lines written straight to a file descriptor with nothing kept back in a
// buffer, so that a failed write is known, with its cause, at the line that
// failed. Writing allocates nothing, so a line still goes out when memory
// has run out.
class DescriptorOutput : public LineOutput {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}

  Status writeLine(std::string_view line) override;
  Status writeText(std::string_view text) override;

 private:
  Status writeAll(std::span<iovec> parts);

  int fd_;
};

}  // namespace geotally
