#include <string>
#include <vector>

#include "htmlreport/run.h"

int main(int argc, char** argv) {
  return geotally::html::runGeotallyHtml(std::vector<std::string>(argv + 1, argv + argc));
}
