// What a line behind load balancers costs beyond the line itself: the
// trust of its connecting address, the walk over its forwarded field, and
// the readers of the client's address and of the byte count, each over
// texts drawn as the benchmark's logs write them (four clients in five a
// dotted quad, the fifth IPv6; eight balancers).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "geodb/address.h"
#include "logformat/integer.h"
#include "parser/real_client.h"

namespace geotally {
namespace {

constexpr std::size_t kTexts = 4096;

std::string usualIpv6(std::mt19937_64& random) {
  Uint128 value = Uint128{random()} << 64 | random();
  // Clients' addresses often hold a zero group or a run of them.
  for (int group = 0; group < 8; ++group) {
    if (random() % 4 == 0) value &= ~(Uint128{0xffff} << (16 * group));
  }
  char text[kMaxAddressText];
  return std::string(text, formatIpv6(value, text));
}

std::string dottedQuad(std::mt19937_64& random) {
  char text[kMaxAddressText];
  return std::string(text, formatIpv4(static_cast<std::uint32_t>(random()), text));
}

const std::vector<std::string>& ipv6Texts() {
  static const std::vector<std::string> texts = [] {
    std::mt19937_64 random(1);
    std::vector<std::string> made;
    for (std::size_t i = 0; i < kTexts; ++i) made.push_back(usualIpv6(random));
    return made;
  }();
  return texts;
}

const std::vector<std::string>& forwardedFields() {
  static const std::vector<std::string> fields = [] {
    std::mt19937_64 random(2);
    std::vector<std::string> made;
    for (std::size_t i = 0; i < kTexts; ++i) {
      made.push_back(random() % 5 == 0 ? usualIpv6(random) : dottedQuad(random));
    }
    return made;
  }();
  return fields;
}

TrustedProxies balancers() {
  TrustedProxies proxies;
  if (!proxies.add("10.0.0.0/24")) std::abort();
  return proxies;
}

void readUsualIpv6(benchmark::State& state) {
  const std::vector<std::string>& texts = ipv6Texts();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parseUsualIpv6(texts[i++ % kTexts]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readUsualIpv6);

void walkBehindBalancers(benchmark::State& state) {
  const TrustedProxies proxies = balancers();
  const std::vector<std::string>& fields = forwardedFields();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(clientBehind(fields[i++ % kTexts], proxies));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(walkBehindBalancers);

void trustBalancers(benchmark::State& state) {
  const TrustedProxies proxies = balancers();
  ConnectingTrust trust(proxies);
  std::vector<std::string> connecting;
  std::mt19937_64 random(3);
  for (std::size_t i = 0; i < kTexts; ++i)
    connecting.push_back("10.0.0." + std::to_string(random() % 8 + 1));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(trust.trusts(connecting[i++ % kTexts]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(trustBalancers);

void readByteCount(benchmark::State& state) {
  std::vector<std::string> counts;
  std::mt19937_64 random(4);
  for (std::size_t i = 0; i < kTexts; ++i)
    counts.push_back(std::to_string(random() % (random() % 2 == 0 ? 100000 : 3000)));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(readInteger(counts[i++ % kTexts]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(readByteCount);

}  // namespace
}  // namespace geotally

BENCHMARK_MAIN();
