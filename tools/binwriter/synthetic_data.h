#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Deterministic, realistic test data for benchmarks: the same arguments
// always give the same bytes.
namespace geotally::binwriter {

// "start,end,country" lines for make-geodb: the whole IPv4 space and the
// IPv6 block 2000::/4, each cut into about the given number of ranges, most
// of them belonging to a few countries.
void writeSyntheticRanges(std::FILE* out, std::size_t ipv4Ranges, std::size_t ipv6Ranges,
                          std::uint64_t seed);

// A combined-layout access log over three days from 2026-11-01T00:00:00Z,
// with zone offsets that change every 100,000 lines, from `addresses` client
// addresses (a fifth IPv6) of Zipf-like popularity, short and long user
// agents, and a little noise: byte counts of "-" and lines cut short. The
// addresses depend on the seed and their count only, so logs of different
// lengths share them.
void writeSyntheticLog(std::FILE* out, std::size_t lines, std::size_t addresses,
                       std::uint64_t seed);

}  // namespace geotally::binwriter
