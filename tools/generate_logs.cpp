// Writes deterministic, realistic test data to standard output: a CSV of
// address ranges for make-geodb, or a combined-layout access log.
//
//   generate-logs ranges IPV4_RANGES IPV6_RANGES SEED
//   generate-logs log LINES ADDRESSES SEED

#include <cstdio>
#include <cstdlib>
#include <string>

#include "binwriter/synthetic_data.h"

namespace {

std::size_t number(const char* text) {
  return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc != 5 || (mode != "ranges" && mode != "log")) {
    std::fprintf(stderr,
                 "usage: generate-logs ranges IPV4_RANGES IPV6_RANGES SEED\n"
                 "       generate-logs log LINES ADDRESSES SEED\n");
    return 2;
  }
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  const std::size_t seed = number(argv[4]);
  if (mode == "ranges") {
    geotally::binwriter::writeSyntheticRanges(stdout, number(argv[2]), number(argv[3]), seed);
  } else {
    geotally::binwriter::writeSyntheticLog(stdout, number(argv[2]), number(argv[3]), seed);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
