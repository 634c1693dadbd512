// Lines per second through the whole analysis, from an in-memory stream of
// realistic log lines to the statistics map, against a realistic database.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/data/synthetic_data.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "parser/parser.h"
#include "testing/captured_output.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

constexpr std::size_t kLogLines = 1'000'000;

// Makes the inputs in order: ranges as CSV, encoded into a database file that geotally opens, then
// the log. The log averages 25 lines per address.
struct Fixture {
  Fixture() {
    const std::string csv =
        testing::capturedOutput(benchdata::writeSyntheticRanges, 350'000, 250'000, 1);
    const std::string database =
        *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(csv));
    geotally = std::make_unique<Geotally>(std::move(*NewGeotally(dir.write("db.bin", database))));
    log = testing::capturedOutput(benchdata::writeSyntheticLog, kLogLines, 40'000, 2);
  }
  // Declared first, so the directory exists before geotally opens its file and is destroyed after
  // it.
  testing::TempDir dir;
  std::unique_ptr<Geotally> geotally;
  std::string log;
};

void BM_ParseLogFile(benchmark::State& state) {
  static const Fixture fixture;
  const Instant start = instantFromCivil(2026, 11, 1, 12, 0, 0, 0);
  for (auto _ : state) {
    testing::MemoryStream stream = testing::MemoryStream::over(fixture.log);
    Result<ParsedLogs> stats = fixture.geotally->run(&stream, Window{start});
    benchmark::DoNotOptimize(stats);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLogLines));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.log.size()));
}
BENCHMARK(BM_ParseLogFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace geotally

BENCHMARK_MAIN();
