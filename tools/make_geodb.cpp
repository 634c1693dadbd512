// make-geodb IN... OUT.BIN: turns lists of address ranges and countries
// into a country database (type 1) with both indexes.

#include <cstdio>
#include <string>
#include <vector>

#include "binwriter/iso_country_names.h"
#include "binwriter/make_country_database.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: make-geodb IN... OUT.BIN\n", stderr);
    return 1;
  }
  const std::vector<std::string> inputs(argv + 1, argv + argc - 1);
  const geotally::Status made = geotally::binwriter::MakeCountryDatabase(
      inputs, argv[argc - 1], geotally::binwriter::isoCountryNamesPath);
  if (!made) {
    std::fprintf(stderr, "make-geodb: %s\n", made.error().message().c_str());
    return 1;
  }
  return 0;
}
