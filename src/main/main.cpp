#include <unistd.h>

#include <string>
#include <vector>

#include "main/driver.h"
#include "support/address_space.h"
#include "support/descriptor_output.h"

int main(int argc, char** argv) {
  geotally::fitAddressSpaceLimit();
  const std::vector<std::string> arguments(argv, argv + argc);
  geotally::DescriptorOutput out(STDOUT_FILENO);
  geotally::DescriptorOutput errors(STDERR_FILENO);
  const auto standardError =
      isatty(STDERR_FILENO) ? geotally::StandardError::terminal : geotally::StandardError::other;
  return geotally::runGeotally(arguments, out, errors, standardError);
}
