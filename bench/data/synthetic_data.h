#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Deterministic, realistic test data for benchmarks: the same arguments
// always give the same bytes.
namespace geotally::benchdata {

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

// "start,end,country" lines shaped like a commercial country database: about
// `ipv4Ranges` IPv4 ranges, mostly small (a few /24s, some smaller than a
// /24) in the public space, and about `ipv6Ranges` IPv6 ranges that cover
// 2000::/3, cut finely inside the provider blocks that the realistic logs
// below draw their IPv6 clients from.
void writeRealisticRanges(std::FILE* out, std::size_t ipv4Ranges, std::size_t ipv6Ranges,
                          std::uint64_t seed);

// A combined-layout access log like a real site's: lines of about 230 bytes
// (real browser, crawler and app user agents, referers, request paths with
// query strings, a heavy-tailed byte count), spread over three days from
// 2026-11-01T00:00:00Z with zone offsets that change every 100,000 lines,
// and a little noise: byte counts of "-", garbage requests, lines cut short.
//
// Narrow: `addresses` client addresses, a fifth IPv6, of Zipf-like
// popularity over a uniform floor, so that a log of 25 lines per address
// shows nearly all of them. The addresses depend on the seed and their count
// only, so logs of different lengths share them.
void writeNarrowLog(std::FILE* out, std::size_t lines, std::size_t addresses, std::uint64_t seed);

// Wide: a busy site's day, where about `distinctAddresses` clients show up,
// half of them IPv6 with privacy addresses (random interface identifiers
// under some 40,000 /64 prefixes) and the IPv4 ones spread over the whole
// public space. Most clients come back only within their own short visit.
void writeWideLog(std::FILE* out, std::size_t lines, std::size_t distinctAddresses,
                  std::uint64_t seed);

}  // namespace geotally::benchdata
