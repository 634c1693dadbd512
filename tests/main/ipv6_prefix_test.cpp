// Runs the built program with --ipv6-prefix=: each report must be the one
// of the same logs with every IPv6 client written as its network, and
// tallies must be coarsened when added, never refined.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "geodb/address.h"
#include "main/log_line.h"
#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "tally/tally_reader.h"
#include "testing/program_run.h"
#include "testing/refusal.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::ProgramRun;
using testing::runProgram;

std::string ipv6Text(Uint128 address) { return formatAddress(AddressFamily::ipv6, address); }

// One client of the logs: its address text and, for a prefix, the text of
// the network it counts as (the same for IPv4 clients, IPv4-mapped ones and
// texts that are no address).
struct Client {
  std::string text;
  std::optional<Uint128> ipv6;
};

std::string networkText(const Client& client, unsigned prefix) {
  if (!client.ipv6) return client.text;
  // The mask is made here, apart from the program's own.
  const Uint128 mask = prefix == 0 ? 0 : ~Uint128{0} << (128 - prefix);
  return ipv6Text(*client.ipv6 & mask);
}

// IPv6 clients in networks of every size around the prefixes tried, some
// networks with many addresses and some with one, on both sides of the
// database's country edge at 2001:db8:8000::; IPv4 clients, mapped ones and
// a text among them.
std::vector<Client> clients() {
  std::vector<Client> all;
  for (std::uint32_t network = 0; network < 40; ++network) {
    const Uint128 base = Uint128{0x20010db8} << 96 | Uint128{(network * 0x3a7f) & 0xffff} << 80 |
                         Uint128{network % 3} << 64;
    for (std::uint32_t host = 0; host <= network % 6; ++host) {
      const Uint128 address = base | Uint128{host * 0x9e3779b9u + network} << 16 | host;
      all.push_back({ipv6Text(address), address});
    }
  }
  for (const char* text :
       {"192.0.2.1", "192.0.2.77", "::ffff:192.0.2.1", "::ffff:192.0.2.9", "unknown"}) {
    all.push_back({text, std::nullopt});
  }
  return all;
}

class Ipv6Prefix : public ::testing::Test {
 protected:
  // The log of every client, or of every `step`th, twice over, each client
  // written as networkText gives it.
  std::string logOf(unsigned prefix, std::size_t step = 1) {
    std::string log;
    int bytes = 1;
    const std::vector<Client> all = clients();
    for (int round = 0; round < 2; ++round) {
      for (std::size_t c = 0; c < all.size(); c += step) {
        log += testing::logLine(networkText(all[c], prefix), std::to_string(bytes++ * 3));
      }
    }
    return dir_.write("access-" + std::to_string(prefix) + "-" + std::to_string(step) + ".log",
                      log);
  }

  // A run with options, from the logs' day on when it reads logs.
  ProgramRun run(std::vector<std::string> options) {
    const bool logs = std::ranges::any_of(
        options, [](const std::string& option) { return option.starts_with("--log-file="); });
    if (logs) options.insert(options.begin(), "--date-from=2026-11-01T00:00:00");
    options.insert(options.begin(), database_);
    return runProgram(options);
  }

  // A tally saved by a run with options, which must succeed.
  std::string saved(const std::string& name, std::vector<std::string> options) {
    const std::string path = dir_.path(name);
    options.push_back("--save-tally=" + path);
    const ProgramRun saving = run(options);
    EXPECT_EQ(saving.status, 0) << saving.out;
    return path;
  }

  static unsigned prefixOf(const std::string& tally) {
    return (*TallyReader::open(tally))->run().settings.ipv6Prefix;
  }

  testing::TempDir dir_;
  std::string database_ = dir_.write(
      "countries.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                           "192.0.2.0,192.0.2.255,US\n"
                           "2001:db8::,2001:db8:7fff:ffff:ffff:ffff:ffff:ffff,NL\n"
                           "2001:db8:8000::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,DE\n")));
  std::string log_ = logOf(128);
};

TEST_F(Ipv6Prefix, CountsEachNetworkAsTheLogsWrittenByNetworkWouldBe) {
  const std::string byAddress = run({"--log-file=" + log_}).out;
  for (const unsigned prefix : {128u, 64u, 48u, 33u, 17u}) {
    SCOPED_TRACE(prefix);
    const ProgramRun cut = run({"--log-file=" + log_, "--ipv6-prefix=" + std::to_string(prefix)});
    const ProgramRun written = run({"--log-file=" + logOf(prefix)});
    ASSERT_EQ(written.status, 0) << written.out;
    EXPECT_EQ(cut.out, written.out);
    EXPECT_EQ(cut.status, 0);
    // The networks are fewer than the addresses, but for whole addresses.
    EXPECT_EQ(cut.out == byAddress, prefix == 128);
  }
}

TEST_F(Ipv6Prefix, ATallyIsCoarsenedWhenAddedAndRecordsItsNetworks) {
  const std::string whole = saved("whole.tally", {"--log-file=" + log_});
  EXPECT_EQ(prefixOf(whole), 128u);
  const ProgramRun logs = run({"--log-file=" + log_, "--ipv6-prefix=64"});
  ASSERT_EQ(logs.status, 0) << logs.out;
  const ProgramRun coarsened = run({"--add-tally=" + whole, "--ipv6-prefix=64"});
  EXPECT_EQ(coarsened.out, logs.out);
  EXPECT_EQ(coarsened.status, 0);

  // Saved by networks, from the tally or from the logs, the tally says so
  // and is added as it is.
  for (const std::string& networks :
       {saved("from-tally.tally", {"--add-tally=" + whole, "--ipv6-prefix=64"}),
        saved("from-logs.tally", {"--log-file=" + log_, "--ipv6-prefix=64"})}) {
    EXPECT_EQ(prefixOf(networks), 64u);
    EXPECT_EQ(run({"--add-tally=" + networks}).out, logs.out);
    EXPECT_EQ(run({"--add-tally=" + networks, "--ipv6-prefix=48"}).out,
              run({"--log-file=" + log_, "--ipv6-prefix=48"}).out);
  }
}

TEST_F(Ipv6Prefix, ANetworkReturnsWhenAnyOfItsAddressesWasSeen) {
  // Every third client seen before, by address; the run counts networks.
  const std::string seen = saved("seen.tally", {"--log-file=" + logOf(128, 3)});
  for (const unsigned prefix : {64u, 33u}) {
    SCOPED_TRACE(prefix);
    const std::string option = "--ipv6-prefix=" + std::to_string(prefix);
    // The same with every address written as its network, before and now.
    const std::string seenNetworks =
        saved("seen-" + std::to_string(prefix) + ".tally", {"--log-file=" + logOf(prefix, 3)});
    const ProgramRun written =
        run({"--log-file=" + logOf(prefix), "--returning-from=" + seenNetworks});
    ASSERT_EQ(written.status, 0) << written.out;
    EXPECT_NE(written.out.find("\"ReturningVisits\""), std::string::npos);
    for (const std::string& source :
         {"--log-file=" + log_, "--add-tally=" + saved("all-" + std::to_string(prefix) + ".tally",
                                                       {"--log-file=" + log_})}) {
      const ProgramRun cut = run({source, option, "--returning-from=" + seen});
      EXPECT_EQ(cut.out, written.out) << source;
      EXPECT_EQ(cut.status, 0);
    }
  }
  // A tally of networks cannot tell which addresses of a network return.
  const std::string networks =
      saved("seen-networks.tally", {"--log-file=" + logOf(128, 3), "--ipv6-prefix=64"});
  testing::expectRefused(run({"--log-file=" + log_, "--returning-from=" + networks}),
                         "error adding tallies: " + networks +
                             " counts IPv6 clients by /64 networks, which cannot be split into "
                             "the finer /128 ones this run counts by: give --ipv6-prefix=64 to "
                             "tell returning visitors by /64");
}

TEST_F(Ipv6Prefix, RefusesToRefineOrToMixNetworksUnasked) {
  const std::string whole = saved("whole.tally", {"--log-file=" + log_});
  const std::string networks = saved("networks.tally", {"--log-file=" + log_, "--ipv6-prefix=64"});
  const std::string refine = "error adding tallies: " + networks +
                             " counts IPv6 clients by /64 networks, which cannot be split into "
                             "the finer ";
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--add-tally=" + networks, "--ipv6-prefix=128"},
       refine + "/128 ones --ipv6-prefix=128 asks for"},
      {{"--add-tally=" + whole, "--add-tally=" + networks, "--ipv6-prefix=96"},
       refine + "/96 ones --ipv6-prefix=96 asks for"},
      {{"--add-tally=" + networks, "--add-tally=" + whole},
       "error adding tallies: " + networks + " counts IPv6 clients by /64 and " + whole +
           " by /128: give --ipv6-prefix=64 to count both by /64"},
      {{"--add-tally=" + networks, "--log-file=" + log_},
       "error adding tallies: " + networks +
           " counts IPv6 clients by /64 and the logs by address: give --ipv6-prefix=64 to count "
           "both by /64"},
      {{"--add-tally=" + networks, "--exclude-address=2001:db8::/80"},
       "error adding tallies: " + networks +
           " counts IPv6 clients by /64 networks, and --exclude-address= leaves out "
           "2001:db8::-2001:db8::ffff:ffff:ffff, which is not whole /64 networks"},
      {{"--log-file=" + log_, "--ipv6-prefix=0"},
       "error parsing --ipv6-prefix: \"0\" is not a prefix length from 1 to 128"},
      {{"--log-file=" + log_, "--ipv6-prefix=129"},
       "error parsing --ipv6-prefix: \"129\" is not a prefix length from 1 to 128"},
      {{"--log-file=" + log_, "--ipv6-prefix=/64"},
       "error parsing --ipv6-prefix: \"/64\" is not a prefix length from 1 to 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    testing::expectRefused(run(c.options), c.message);
  }
  // Whole networks can be left out of a tally of networks.
  EXPECT_EQ(run({"--add-tally=" + networks, "--exclude-address=2001:db8::/48"}).out,
            run({"--log-file=" + log_, "--ipv6-prefix=64", "--exclude-address=2001:db8::/48"}).out);
}

}  // namespace
}  // namespace geotally
