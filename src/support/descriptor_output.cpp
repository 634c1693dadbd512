#include "support/descriptor_output.h"

#include <array>
#include <cerrno>
#include <span>

#include "support/file_io.h"
#include "support/system_error.h"

namespace geotally {

Status DescriptorOutput::writeLine(std::string_view line) {
  static char lineFeed = '\n';
  std::array<iovec, 2> parts = {iovec{const_cast<char*>(line.data()), line.size()},
                                iovec{&lineFeed, 1}};
  return writeAll(parts);
}

Status DescriptorOutput::writeText(std::string_view text) {
  std::array<iovec, 1> parts = {iovec{const_cast<char*>(text.data()), text.size()}};
  return writeAll(parts);
}

Status DescriptorOutput::writeAll(std::span<iovec> rest) {
  if (const SystemStatus written = geotally::writeAll(fd_, rest); !written) {
    return std::unexpected(Error(systemErrorText(written.error())));
  }
  return {};
}

}  // namespace geotally
