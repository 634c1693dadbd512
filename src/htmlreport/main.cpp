/*
 * Wraps standard output and standard error, passes them with the arguments to runGeotallyHtml, and
 * exits with its result.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "htmlreport/run.h"
#include "support/descriptor_output.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  geotally::DescriptorOutput out(STDOUT_FILENO);
  geotally::DescriptorOutput errors(STDERR_FILENO);
  return geotally::html::runGeotallyHtml(arguments, out, errors);
}
