// The cost of a client address's key, made for every counted log line:
// dotted quads of any length in an order that no predictor learns, alone
// and as a shop's log holds them, with one IPv6 address in five.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "geodb/address.h"
#include "parser/address_key.h"

namespace geotally {
namespace {

// With ipv6, one in five is an IPv6 address.
std::vector<std::string> clientTexts(bool ipv6) {
  std::mt19937 engine(3);
  const auto random = [&engine] { return static_cast<unsigned>(engine()); };
  std::vector<std::string> texts;
  char text[64];
  for (int i = 0; i < 65536; ++i) {
    if (ipv6 && i % 5 == 4) {
      std::snprintf(text, sizeof text, "2a02:%x:%x:%x:%x:%x:%x:%x", random() & 0xffff,
                    random() & 0xfff, random() & 0xffff, random() & 0xffff, random() & 0xff,
                    random() & 0xffff, random() & 0xffff);
    } else {
      // Numbers of one, two and three digits alike.
      const auto part = [&] {
        const unsigned digits = random() % 3;
        return digits == 0   ? random() % 10
               : digits == 1 ? 10 + random() % 90
                             : 100 + random() % 156;
      };
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", part(), part(), part(), part());
    }
    texts.emplace_back(text);
  }
  return texts;
}

void keyOf(benchmark::State& state) {
  const std::vector<std::string> texts = clientTexts(state.range(0) != 0);
  const KeyedHash hash = KeyedHash::random();
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(AddressKey::of(text, hash));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(keyOf)->Arg(0)->Arg(1);

// The byte-by-byte reader of dotted quads on the same texts, for scale.
void readDottedQuads(benchmark::State& state) {
  const std::vector<std::string> texts = clientTexts(false);
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(parseIpv4(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(readDottedQuads);

}  // namespace
}  // namespace geotally

BENCHMARK_MAIN();
