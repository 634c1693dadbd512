// Splitting access-log lines into fields and reading the byte count: the
// work done once for every line of a run. splitThenMatch against scanBlock
// shows what finding line ends while matching saves.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "logformat/line_format.h"
#include "logformat/line_scanner.h"
#include "logformat/line_splitter.h"

namespace geotally {
namespace {

const std::vector<std::string>& sampleLines() {
  static const std::vector<std::string> lines = {
      // IPv4 client, short agent.
      R"line(192.0.2.17 - - [12/Mar/2024:06:25:14 +0000] "GET /robots.txt HTTP/1.1" 200 68 "-" "curl/8.5.0")line",
      // IPv4 client, browser agent.
      R"line(198.51.100.201 - - [12/Mar/2024:06:25:15 +0100] "GET /static/css/main.4f3c2a.css HTTP/2.0" 200 51234 "https://www.example.com/products/index.html" "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36")line",
      // IPv6 client, user name, longer request and agent.
      R"line(2001:db8:85a3::8a2e:370:7334 - alice [12/Mar/2024:06:25:16 -0500] "POST /api/v2/orders?session=8f14e45fceea167a5a36dedd4bea2543&page=3 HTTP/1.1" 201 1873 "https://shop.example.org/checkout/cart?step=2" "Mozilla/5.0 (iPhone; CPU iPhone OS 17_3_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.3 Mobile/15E148 Safari/604.1")line",
      // IPv6 client, crawler agent, trailing timing field.
      R"line(2a00:1450:4001:82b::200e - - [12/Mar/2024:06:25:17 +0000] "GET /blog/2023/11/a-rather-long-article-title-with-many-words.html HTTP/1.1" 304 0 "-" "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)" 0.004)line",
  };
  return lines;
}

void matchLine(benchmark::State& state) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  const std::string& line = sampleLines()[static_cast<std::size_t>(state.range(0))];
  LogRecord record;
  for (auto _ : state) {
    const bool matched = format.Match(line, record);
    benchmark::DoNotOptimize(matched);
    benchmark::DoNotOptimize(record.fields().data());
  }
  state.SetLabel(std::to_string(line.size()) + " bytes");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(matchLine)->DenseRange(0, 3);

// All sample lines in turn, so that branch prediction does not learn one.
void matchMixedLines(benchmark::State& state) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  const std::vector<std::string>& lines = sampleLines();
  std::int64_t bytes = 0;
  LogRecord record;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      const bool matched = format.Match(line, record);
      benchmark::DoNotOptimize(matched);
      benchmark::DoNotOptimize(record.fields().data());
      bytes += static_cast<std::int64_t>(line.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(matchMixedLines);

// A block of 1,000 sample lines in a scrambled order, as a parse worker
// gets them.
const std::string& sampleBlock() {
  static const std::string block = [] {
    std::string text;
    for (std::size_t i = 0; i < 1000; ++i) {
      text += sampleLines()[i * 7 % 11 % sampleLines().size()];
      text += '\n';
    }
    return text;
  }();
  return block;
}

void countBlocks(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sampleBlock().size()));
}

// The block cut into lines first, then each line matched: what the scanner
// does for a format whose lines it cannot end while matching.
void splitThenMatch(benchmark::State& state) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  LogRecord record;
  for (auto _ : state) {
    LineCursor lines(sampleBlock(), false);
    while (!lines.done()) {
      if (const std::optional<std::string_view> line = lines.next()) {
        const bool matched = format.Match(*line, record);
        benchmark::DoNotOptimize(matched);
      }
    }
  }
  countBlocks(state);
}
BENCHMARK(splitThenMatch);

// The block in one pass, as the parse workers take it.
void scanBlock(benchmark::State& state) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  LogRecord record;
  for (auto _ : state) {
    LineScanner lines(format, sampleBlock(), false);
    while (!lines.done()) {
      const bool matched = lines.matchNext(record);
      benchmark::DoNotOptimize(matched);
    }
  }
  countBlocks(state);
}
BENCHMARK(scanBlock);

void getIntField(benchmark::State& state) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  LogRecord record;
  if (!format.Match(sampleLines()[1], record)) {
    state.SkipWithError("sample line does not match");
    return;
  }
  for (auto _ : state) {
    Result<std::int64_t> bytes = record.GetIntField("body_bytes_sent");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(getIntField);

}  // namespace
}  // namespace geotally

BENCHMARK_MAIN();
