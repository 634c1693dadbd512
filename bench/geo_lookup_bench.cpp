// Lookups per second against a country database of realistic size: about
// 350,000 IPv4 and 250,000 IPv6 ranges with both indexes, made by our own
// writer into a temporary file when the program starts.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geodb/geo_database.h"
#include "makegeodb/bin_writer.h"

namespace {

using geotally::GeoDatabase;
using geotally::Uint128;
namespace bw = geotally::makegeodb;

// Number of starts drawn, not of rows kept: sortedBounds drops duplicates. Of 350,000 draws from
// 2^32 values about 14 are expected to collide, so the database ends up slightly smaller.
constexpr std::size_t kIpv4Ranges = 350'000;
constexpr std::size_t kIpv6Ranges = 250'000;
constexpr std::size_t kAddressCount = 1 << 20;
// Allocated IPv6 space, where the ranges and the looked-up addresses lie.
constexpr Uint128 kIpv6Low = Uint128{0x2000} << 112;
// Exclusive end: the span from 2000:: up to 4000:: is 2000::/3, which holds 2^125 addresses.
constexpr Uint128 kIpv6High = Uint128{0x4000} << 112;

// The shift binds tighter than the |, so one draw fills the upper 64 bits and another the lower
// 64.
Uint128 random128(std::mt19937_64& random) { return Uint128{random()} << 64 | random(); }

// Returns strictly ascending starts in [low, low + span), possibly fewer than count. The span must
// not be zero, as it is the divisor; both callers pass a power of two, so the remainder stays
// evenly spread.
std::vector<Uint128> sortedBounds(std::mt19937_64& random, std::size_t count, Uint128 low,
                                  Uint128 span) {
  std::vector<Uint128> bounds;
  for (std::size_t i = 0; i < count; ++i) bounds.push_back(low + random128(random) % span);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

// Codes run from AA to JY: 10 first letters times 25 second letters give 250 countries.
std::vector<bw::Country> countries() {
  std::vector<bw::Country> list;
  for (char first = 'A'; first <= 'J'; ++first) {
    for (char second = 'A'; second <= 'Y'; ++second) {
      const std::string code{first, second};
      list.push_back({code, "Country named " + code});
    }
  }
  return list;
}

struct Setup {
  std::unique_ptr<GeoDatabase> cached;
  std::unique_ptr<GeoDatabase> uncached;
  std::vector<std::string> ipv4Addresses;
  std::vector<std::string> ipv6Addresses;
  std::vector<std::string> mixedAddresses;  // 7 in 10 IPv4
};

// Ends the program with status 1. Being noreturn, it lets makeSetup dereference a result right
// after its check.
[[noreturn]] void fail(const geotally::Error& error) {
  std::fprintf(stderr, "geo_lookup_bench: %s\n", error.message().c_str());
  std::exit(1);
}

Setup makeSetup() {
  // The fixed seed repeats the same database and addresses from run to run. A draw added anywhere
  // changes everything drawn after it.
  std::mt19937_64 random(20240601);
  const std::vector<bw::Country> names = countries();
  bw::Database database;
  database.type = 1;
  for (Uint128 from : sortedBounds(random, kIpv4Ranges, 0, Uint128{1} << 32)) {
    database.ipv4.rows.push_back({from, {names[random() % names.size()]}});
  }
  // Lowers the first start to 0, so that addresses below the smallest random bound have a row too.
  // The rows stay in ascending order.
  database.ipv4.rows.front().from = 0;
  database.ipv6.rows.push_back({0, {bw::Country{"-", "-"}}});
  for (Uint128 from : sortedBounds(random, kIpv6Ranges, kIpv6Low, kIpv6High - kIpv6Low)) {
    database.ipv6.rows.push_back({from, {names[random() % names.size()]}});
  }
  // Ends the last random range at 4000::. The bounds are all below kIpv6High, so this row can be
  // appended without sorting again.
  database.ipv6.rows.push_back({kIpv6High, {bw::Country{"-", "-"}}});

  const geotally::Result<std::string> bytes = bw::encodeDatabase(database);
  if (!bytes) fail(bytes.error());
  std::string path = "/tmp/geo_lookup_bench-XXXXXX";
  // mkstemp replaces the X's in place, so path holds the real file name from here on.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) fail(geotally::Error("cannot make a temporary file"));
  ::close(fd);
  if (geotally::Status written = bw::writeFile(path, *bytes); !written) fail(written.error());
  Setup setup;
  auto cached = geotally::OpenGeoDatabase(path);
  auto uncached = geotally::OpenGeoDatabase(path, 0);
  // The open files keep the data; the name is no longer needed.
  ::unlink(path.c_str());
  // Checked only after the unlink, because fail() exits and would leave the file name behind.
  if (!cached) fail(cached.error());
  if (!uncached) fail(uncached.error());
  setup.cached = std::move(*cached);
  setup.uncached = std::move(*uncached);

  char text[INET6_ADDRSTRLEN];
  for (std::size_t i = 0; i < kAddressCount; ++i) {
    const auto ipv4 = static_cast<std::uint32_t>(random());
    // The shift binds tighter than the &, so each term is one byte: 0xC0000211 becomes 192.0.2.17.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ipv4 >> 24, ipv4 >> 16 & 255, ipv4 >> 8 & 255,
                  ipv4 & 255);
    setup.ipv4Addresses.emplace_back(text);

    Uint128 ipv6 = kIpv6Low + random128(random) % (kIpv6High - kIpv6Low);
    unsigned char bytes16[16];
    // Fills the array from its end, lowest byte first, which gives the network order inet_ntop
    // expects. For 2001:db8::1, bytes16[15] is 1 and bytes16[0] is 0x20. The loop uses up ipv6.
    for (int b = 15; b >= 0; --b, ipv6 >>= 8) bytes16[b] = static_cast<unsigned char>(ipv6);
    inet_ntop(AF_INET6, bytes16, text, sizeof text);
    setup.ipv6Addresses.emplace_back(text);

    // Remainders 0 to 6 take the IPv4 address made in this round, 7 to 9 the IPv6 one, so the
    // mixed list is as long as the others.
    setup.mixedAddresses.push_back(random() % 10 < 7 ? setup.ipv4Addresses.back()
                                                     : setup.ipv6Addresses.back());
  }
  std::fprintf(stderr, "database: %zu bytes, %u IPv4 and %u IPv6 rows\n", bytes->size(),
               setup.cached->header().ipv4Count, setup.cached->header().ipv6Count);
  return setup;
}

// Built on the first call and shared by the benchmarks after that. They call it before their timed
// loop starts, so building is not measured.
const Setup& setup() {
  static const Setup made = makeSetup();
  return made;
}

// Times one lookup per iteration, going round the list, which must not be empty. The lookup's
// result must convert to bool; a single false one marks the whole run as an error, reported after
// the loop.
template <typename Lookup>
void run(benchmark::State& state, const std::vector<std::string>& addresses, Lookup lookup) {
  std::size_t next = 0;
  std::size_t failures = 0;
  for (auto _ : state) {
    const auto result = lookup(addresses[next]);
    if (!result) ++failures;
    benchmark::DoNotOptimize(result);
    next = (next + 1) % addresses.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (failures != 0) state.SkipWithError("a lookup failed");
}

using Addresses = std::vector<std::string> Setup::*;
enum class Cache { on, off };

void BM_LookupAll(benchmark::State& state, Addresses addresses, Cache cache) {
  const GeoDatabase& database = cache == Cache::on ? *setup().cached : *setup().uncached;
  run(state, setup().*addresses,
      [&](const std::string& address) { return database.LookupAll(address); });
}

void BM_LookupCountry(benchmark::State& state, Addresses addresses) {
  run(state, setup().*addresses,
      [](const std::string& address) { return setup().cached->lookupCountry(address); });
}

// Works on the text alone, without a database, so its time can be set against that of the full
// lookups on the same mixed list.
void BM_ClassifyAddress(benchmark::State& state, Addresses addresses) {
  run(state, setup().*addresses,
      [](const std::string& address) { return geotally::classifyAddress(address); });
}

// Passes a member pointer rather than a list, so registering a benchmark does not build the setup.
BENCHMARK_CAPTURE(BM_LookupAll, ipv4, &Setup::ipv4Addresses, Cache::on);
BENCHMARK_CAPTURE(BM_LookupAll, ipv6, &Setup::ipv6Addresses, Cache::on);
BENCHMARK_CAPTURE(BM_LookupAll, mixed, &Setup::mixedAddresses, Cache::on);
// The same reads straight from the file, for comparison.
BENCHMARK_CAPTURE(BM_LookupAll, mixed_without_cache, &Setup::mixedAddresses, Cache::off);
BENCHMARK_CAPTURE(BM_LookupCountry, mixed, &Setup::mixedAddresses);
BENCHMARK_CAPTURE(BM_ClassifyAddress, mixed, &Setup::mixedAddresses);

}  // namespace

BENCHMARK_MAIN();
