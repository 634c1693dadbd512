// Writes deterministic, realistic test data to standard output: a CSV of
// address ranges for make-geodb, or a combined-layout access log.
//
//   generate-logs realistic-ranges IPV4_RANGES IPV6_RANGES SEED
//   generate-logs narrow-log LINES ADDRESSES SEED
//   generate-logs wide-log LINES DISTINCT_ADDRESSES SEED
//
// and the older, simpler data: the ranges cut evenly, and the log with short
// lines.
//
//   generate-logs ranges IPV4_RANGES IPV6_RANGES SEED
//   generate-logs log LINES ADDRESSES SEED
//
// and the same requests as a combined log on standard input, written in
// another layout (vhost_combined, nginx-main, caddy or traefik):
//
//   generate-logs relayout LAYOUT < combined.log

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/data/relayout.h"
#include "bench/data/synthetic_data.h"

namespace {

std::size_t number(const char* text) {
  return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

using Writer = void (*)(std::FILE*, std::size_t, std::size_t, std::uint64_t);

struct Mode {
  std::string_view name;
  Writer write;
};

constexpr Mode kModes[] = {
    {"realistic-ranges", geotally::benchdata::writeRealisticRanges},
    {"narrow-log", geotally::benchdata::writeNarrowLog},
    {"wide-log", geotally::benchdata::writeWideLog},
    {"ranges", geotally::benchdata::writeSyntheticRanges},
    {"log", geotally::benchdata::writeSyntheticLog},
};

}  // namespace

int main(int argc, char** argv) {
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  if (argc == 3 && std::string_view(argv[1]) == "relayout" &&
      geotally::benchdata::isRelayoutName(argv[2])) {
    const bool written = geotally::benchdata::relayout(stdin, stdout, argv[2]);
    return std::fflush(stdout) == 0 && written ? 0 : 1;
  }
  const Mode* mode = nullptr;
  for (const Mode& candidate : kModes) {
    if (argc == 5 && candidate.name == argv[1]) mode = &candidate;
  }
  if (mode == nullptr) {
    std::fprintf(stderr,
                 "usage: generate-logs realistic-ranges IPV4_RANGES IPV6_RANGES SEED\n"
                 "       generate-logs narrow-log LINES ADDRESSES SEED\n"
                 "       generate-logs wide-log LINES DISTINCT_ADDRESSES SEED\n"
                 "       generate-logs ranges IPV4_RANGES IPV6_RANGES SEED\n"
                 "       generate-logs log LINES ADDRESSES SEED\n"
                 "       generate-logs relayout vhost_combined|nginx-main|caddy|traefik < LOG\n");
    return 2;
  }
  mode->write(stdout, number(argv[2]), number(argv[3]), number(argv[4]));
  return std::fflush(stdout) == 0 ? 0 : 1;
}
