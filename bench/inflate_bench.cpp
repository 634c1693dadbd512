// Decompression speed of a gzip-compressed access log: zlib's reader against
// ours. Both read the same file (from the page cache) through a buffer of the
// size given as argument; the rate counted is that of decompressed bytes.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "multireader/multireader.h"

namespace {

// Lower limit for the generated text, which ends with the line that reaches it. It must stay below
// 4 GiB, because gzipCompress hands zlib the length as a uInt.
constexpr std::size_t kTextBytes = 80 * 1000 * 1000;

// Combined-layout lines with the variety of real traffic: recurring clients,
// a few hot paths among many, several agents and referrers.
std::string accessLogText(std::size_t bytes) {
  static const char* const kMethods[] = {"GET", "GET", "GET", "GET", "POST", "HEAD"};
  static const char* const kPaths[] = {"/",
                                       "/index.html",
                                       "/css/site.css",
                                       "/js/app.js",
                                       "/favicon.ico",
                                       "/img/logo.png",
                                       "/api/v1/items",
                                       "/blog/2023/10/rotating-logs",
                                       "/search",
                                       "/login"};
  static const int kStatuses[] = {200, 200, 200, 200, 200, 304, 301, 404, 500};
  static const char* const kReferrers[] = {"-", "https://www.example.com/",
                                           "https://search.example.org/?q=logs",
                                           "https://news.example.net/item?id=31337"};
  static const char* const kAgents[] = {
      "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/118.0",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/117.0.0.0 "
      "Safari/537.36",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) "
      "Version/17.0 Mobile/15E148 Safari/604.1",
      "curl/7.88.1", "Googlebot/2.1 (+http://www.google.com/bot.html)"};
  std::mt19937 random(20231010);
  std::vector<std::string> clients;
  for (int i = 0; i < 5000; ++i) {
    clients.push_back(std::to_string(random() % 223 + 1) + "." + std::to_string(random() % 256) +
                      "." + std::to_string(random() % 256) + "." + std::to_string(random() % 256));
  }
  auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
  std::string text;
  text.reserve(bytes + 512);
  int second = 0;
  while (text.size() < bytes) {
    second += static_cast<int>(random() % 3);
    char time[64];
    std::snprintf(time, sizeof time, "[10/Oct/2023:%02d:%02d:%02d +0200]", second / 3600 % 24,
                  second / 60 % 60, second % 60);
    std::string path = pick(kPaths);
    if (random() % 4 == 0) path += "?page=" + std::to_string(random() % 50);
    text += clients[random() % clients.size()] + " - - " + time + " \"" + pick(kMethods) + " " +
            path + " HTTP/1.1\" " + std::to_string(pick(kStatuses)) + " " +
            std::to_string(random() % 60000) + " \"" + pick(kReferrers) + "\" \"" + pick(kAgents) +
            "\"\n";
  }
  return text;
}

// gzip at level 6, the usual default of log rotation.
std::string gzipCompress(const std::string& text) {
  // Zeroed fields matter: null allocator pointers make zlib use its own defaults.
  z_stream stream{};
  // 15 selects the 32 KiB window, and the added 16 asks for a gzip header and trailer instead of
  // zlib's.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound is asked after the initialization because the bound depends on those settings. A
  // buffer of that size lets one deflate call finish the stream.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // With Z_FINISH, only Z_STREAM_END means that all input was compressed and the trailer written.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  // Cuts the buffer from the bound down to the bytes produced.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The compressed log on disk for the whole run, removed at exit.
class CompressedLog {
 public:
  CompressedLog() {
    std::string text = accessLogText(kTextBytes);
    textBytes_ = text.size();
    std::string compressed = gzipCompress(text);
    path_ = (std::filesystem::temp_directory_path() /
             ("inflate_bench_" + std::to_string(getpid()) + ".log.gz"))
                .string();
    std::ofstream(path_, std::ios::binary)
        .write(compressed.data(), static_cast<std::streamsize>(compressed.size()));
    std::fprintf(stderr, "access log: %zu bytes, gzip -6: %zu bytes\n", textBytes_,
                 compressed.size());
  }
  ~CompressedLog() { std::filesystem::remove(path_); }

  const std::string& path() const { return path_; }
  std::size_t textBytes() const { return textBytes_; }

 private:
  std::string path_;
  std::size_t textBytes_ = 0;
};

// The log is made on the first call, which the benchmarks do ahead of their timed loop.
const CompressedLog& compressedLog() {
  static const CompressedLog log;
  return log;
}

// textBytes is the size for one iteration. The counter multiplies it by the iterations and divides
// by the time: 10 passes over 80 MB in 2 seconds show as 400 MB/s.
void countRate(benchmark::State& state, std::size_t textBytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * textBytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(textBytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ZlibGzread(benchmark::State& state) {
  const CompressedLog& log = compressedLog();
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    gzFile file = gzopen(log.path().c_str(), "rb");
    gzbuffer(file, 256 * 1024);
    std::size_t total = 0;
    int count;
    while ((count = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
      total += count;
    gzclose(file);
    if (total != log.textBytes()) state.SkipWithError("zlib decoded the wrong length");
  }
  countRate(state, log.textBytes());
}

void BM_CombinedLogReader(benchmark::State& state) {
  const CompressedLog& log = compressedLog();
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto reader = geotally::NewCombinedLogReader({log.path()});
    if (!reader) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(reader.error().message().c_str());
      break;
    }
    std::size_t total = 0;
    geotally::ReadResult result;
    do {
      result = (*reader)->Read(buffer);
      // Added before the status is tested, so bytes that arrive together with the final status
      // count too.
      total += result.count;
    } while (result.status == geotally::ReadStatus::ok);
    if (result.status == geotally::ReadStatus::failed || total != log.textBytes()) {
      state.SkipWithError("our reader failed or decoded the wrong length");
    }
    (void)(*reader)->Close();
  }
  countRate(state, log.textBytes());
}

// The arguments are output buffers of 4 KiB and 64 KiB, the same for both readers.
BENCHMARK(BM_ZlibGzread)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombinedLogReader)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
