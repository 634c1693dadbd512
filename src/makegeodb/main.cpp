// make-geodb [-v] [--overlaps=narrower] IN... OUT.BIN: turns lists of
// address ranges and countries into a country database (type 1) with both
// indexes.

#include <unistd.h>

#include <string>
#include <vector>

#include "makegeodb/run.h"
#include "support/descriptor_output.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  geotally::DescriptorOutput out(STDOUT_FILENO);
  geotally::DescriptorOutput errors(STDERR_FILENO);
  return geotally::makegeodb::runMakeGeodb(arguments, out, errors);
}
