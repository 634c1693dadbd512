#include "bench/data/synthetic_data.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "geodb/address.h"
#include "geodb/geo_database.h"
#include "logformat/line_format.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/captured_output.h"
#include "testing/temp_dir.h"

namespace geotally::benchdata {
namespace {

using Writer = void (*)(std::FILE*, std::size_t, std::size_t, std::uint64_t);

std::string written(Writer write, std::size_t first, std::size_t second, std::uint64_t seed) {
  return testing::capturedOutput(write, first, second, seed);
}

// A text that does not parse gives a phrase equal to no address, so a comparison with the original
// counts it as not canonical.
std::string canonicalText(std::string_view address) {
  const std::optional<Uint128> number = parseIpv6(address);
  if (!number) return "not an IPv6 address";
  unsigned char bytes[16];
  // The shift runs from 120 down to 0, which puts the highest byte first, the network order that
  // inet_ntop expects.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(*number >> (120 - 8 * i));
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, bytes, text, sizeof text);
}

// What a log shows of its clients, and whether its lines read as the
// combined layout.
struct LogSummary {
  std::size_t lines = 0;
  std::size_t unreadable = 0;
  std::size_t bytes = 0;
  std::set<std::string> ipv4;
  std::set<std::string> ipv6;
  std::size_t ipv6NotCanonical = 0;
};

LogSummary summarize(const std::string& log) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  LogSummary summary;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    ++summary.lines;
    // The one added is for the newline that getline drops.
    summary.bytes += line.size() + 1;
    const Result<LogRecord> record = format.ParseLine(line);
    if (!record) {
      ++summary.unreadable;
      continue;
    }
    const std::string address(*record->GetField("remote_addr"));
    if (address.find(':') == std::string::npos) {
      summary.ipv4.insert(address);
    } else if (summary.ipv6.insert(address).second && canonicalText(address) != address) {
      // Reached only when the insertion was new, so a client seen in many lines counts once for
      // each distinct text.
      ++summary.ipv6NotCanonical;
    }
  }
  return summary;
}

TEST(SyntheticDataTest, SameArgumentsGiveTheSameBytes) {
  for (const Writer write : {writeNarrowLog, writeWideLog}) {
    const std::string log = written(write, 3000, 500, 7);
    EXPECT_EQ(log, written(write, 3000, 500, 7));
    EXPECT_NE(log, written(write, 3000, 500, 8));
  }
  EXPECT_EQ(written(writeRealisticRanges, 5000, 4000, 1),
            written(writeRealisticRanges, 5000, 4000, 1));
}

TEST(SyntheticDataTest, NarrowLogShowsNearlyAllItsClientsAFifthIpv6) {
  const LogSummary log = summarize(written(writeNarrowLog, 50000, 2000, 2));
  EXPECT_EQ(log.lines, 50000u);
  EXPECT_NEAR(static_cast<double>(log.bytes) / 50000, 230, 15);
  // Only the lines cut short (one in 499) fail to read.
  EXPECT_GT(log.unreadable, 50u);
  // 50000 / 499 is about 100 cut lines, so the bounds allow half and twice that.
  EXPECT_LT(log.unreadable, 200u);
  const std::size_t clients = log.ipv4.size() + log.ipv6.size();
  EXPECT_GE(clients, 1980u);
  // A client that also appears in another form adds a second text to the set, so the count may
  // pass 2000 by as many as there are such texts.
  EXPECT_LE(clients, 2000u + log.ipv6NotCanonical);
  EXPECT_NEAR(static_cast<double>(log.ipv6.size()) / static_cast<double>(clients), 0.2, 0.03);
  // Servers log the canonical form; a few clients show up in another one.
  EXPECT_GT(log.ipv6NotCanonical, 0u);
  EXPECT_LT(log.ipv6NotCanonical, log.ipv6.size() / 40);

  // The longer log of the same seed has the same clients.
  const LogSummary longer = summarize(written(writeNarrowLog, 100000, 2000, 2));
  std::set<std::string> all = longer.ipv4;
  all.insert(longer.ipv6.begin(), longer.ipv6.end());
  // Checked one way only: the longer log may show clients that the shorter one had no line for.
  for (const auto* family : {&log.ipv4, &log.ipv6}) {
    for (const std::string& address : *family) EXPECT_TRUE(all.contains(address)) << address;
  }
}

TEST(SyntheticDataTest, WideLogHasTheDistinctClientsAskedForHalfIpv6) {
  const LogSummary log = summarize(written(writeWideLog, 50000, 30000, 3));
  const std::size_t clients = log.ipv4.size() + log.ipv6.size();
  // The tolerance of 600 is 2 percent of the clients asked for.
  EXPECT_NEAR(static_cast<double>(clients), 30000, 600);
  EXPECT_NEAR(static_cast<double>(log.ipv6.size()) / static_cast<double>(clients), 0.5, 0.03);
  EXPECT_LT(log.ipv6NotCanonical, log.ipv6.size() / 40);
}

TEST(SyntheticDataTest, RealisticRangesPlaceEveryLogClientInACountry) {
  const std::string csv = written(writeRealisticRanges, 20000, 8000, 1);
  const std::size_t ranges = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
  EXPECT_GT(ranges, 26000u);
  EXPECT_LT(ranges, 30000u);
  testing::TempDir dir;
  const std::string path =
      dir.write("ranges.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(csv)));
  const std::unique_ptr<GeoDatabase> database = *OpenGeoDatabase(path);
  for (const Writer write : {writeNarrowLog, writeWideLog}) {
    const LogSummary log = summarize(written(write, 5000, 2000, 4));
    for (const auto* family : {&log.ipv4, &log.ipv6}) {
      for (const std::string& address : *family) {
        const Result<std::string> country = database->lookupCountry(address);
        ASSERT_TRUE(country.has_value()) << address;
        EXPECT_EQ(country->size(), 2u) << address << " is in " << *country;
      }
    }
  }
}

}  // namespace
}  // namespace geotally::benchdata
