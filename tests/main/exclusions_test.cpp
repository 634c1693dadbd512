// Runs the built program with --exclude-address= and --exclude-crawlers:
// each report must be the one of the same logs with those lines taken out
// beforehand, and the summary must count them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "parser/address_blocks.h"
#include "tally/tally_reader.h"
#include "testing/program_run.h"
#include "testing/refusal.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::ProgramRun;
using testing::runProgram;

// One request, written in the nginx-main layout; whether the test expects
// the run to leave it out, and why.
struct Request {
  std::string connecting;
  std::string forwarded;  // "-" for none
  std::string agent;
  int bytes = 0;
  bool excludedAddress = false;
  bool crawler = false;
};

std::string lineOf(const Request& request) {
  return request.connecting + " - - [01/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 " +
         std::to_string(request.bytes) + " \"-\" \"" + request.agent + "\" \"" + request.forwarded +
         "\"\n";
}

std::string logOf(const std::vector<Request>& requests,
                  const std::function<bool(const Request&)>& kept) {
  std::string log;
  for (const Request& request : requests) {
    if (kept(request)) log += lineOf(request);
  }
  return log;
}

constexpr std::string_view kBrowser =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// Clients of each country and family, on both sides of the excluded
// blocks' edges: 192.0.2.0/28, 2001:db8:1::/48 and, from a file,
// 198.51.100.7 and 203.0.113.128/25.
std::vector<Request> addressRequests() {
  std::vector<Request> requests;
  int bytes = 1;
  const auto add = [&](std::string address, bool excluded) {
    requests.push_back({std::move(address), "-", std::string(kBrowser), bytes++, excluded, false});
  };
  for (int i = 0; i < 20; ++i) add("192.0.2." + std::to_string(i), i < 16);
  for (int i = 5; i < 10; ++i) add("198.51.100." + std::to_string(i), i == 7);
  for (int i : {1, 127, 128, 200, 255}) add("203.0.113." + std::to_string(i), i >= 128);
  for (const char* network : {"2001:db8:1::", "2001:db8:1:ffff::", "2001:db8:2::", "2001:db8::"}) {
    add(std::string(network) + "7", std::string_view(network).starts_with("2001:db8:1:"));
  }
  add("::ffff:192.0.2.3", true);  // an IPv4 client written as IPv6
  // Behind the balancer, the client it names is the one compared: the
  // balancer's own address is excluded only where it is the client.
  requests.push_back({"10.0.0.1", "192.0.2.3", std::string(kBrowser), 500, true, false});
  requests.push_back({"10.0.0.1", "192.0.2.200", std::string(kBrowser), 600, false, false});
  requests.push_back({"10.0.0.1", "-", std::string(kBrowser), 700, true, false});
  requests.push_back({"192.0.2.201", "192.0.2.3", std::string(kBrowser), 800, false, false});
  return requests;
}

// User agents that name crawlers, and look-alikes of people's.
std::vector<Request> crawlerRequests() {
  const std::vector<std::pair<std::string, bool>> agents = {
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", true},
      {"Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)", true},
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2)", true},
      {"facebookexternalhit/1.1", true},
      {"curl/8.5.0", true},
      {"python-requests/2.32.3", true},
      {"Go-http-client/1.1", true},
      {std::string(kBrowser), false},
      {"Mozilla/5.0 (Linux; Android 10; CUBOT_X30) AppleWebKit/537.36", false},
      {"okhttp/4.12.0", false},
      {"-", false},
      {"", false},
  };
  const std::vector<std::string> clients = {"192.0.2.1", "198.51.100.2", "203.0.113.3",
                                            "2001:db8::4", "192.0.2.9"};
  std::vector<Request> requests;
  int bytes = 1;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [agent, crawler] : agents) {
      const std::string& client = clients[(requests.size() * 7 + round) % clients.size()];
      requests.push_back({client, "-", agent, bytes++ * 10, client == "192.0.2.9", crawler});
    }
  }
  return requests;
}

class ExcludedLines : public ::testing::Test {
 protected:
  // The report of the requests kept, read with options.
  ProgramRun run(const std::vector<Request>& requests,
                 const std::function<bool(const Request&)>& kept,
                 std::vector<std::string> options) {
    std::vector<std::string> arguments = {
        database_,
        "--log-file=" +
            dir_.write("access" + std::to_string(logs_++) + ".log", logOf(requests, kept)),
        "--date-from=2026-11-01T00:00:00", "--log-format=nginx-main", "--real-ip-from=10.0.0.0/8"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return runProgram(arguments);
  }

  // A run over tallies alone, with options.
  ProgramRun runTallies(std::vector<std::string> options) {
    options.insert(options.begin(), database_);
    return runProgram(options);
  }

  // The tally of the requests kept, read with options, which must succeed.
  std::string saved(const std::string& name, const std::vector<Request>& requests,
                    const std::function<bool(const Request&)>& kept,
                    std::vector<std::string> options) {
    const std::string path = dir_.path(name);
    options.push_back("--save-tally=" + path);
    const ProgramRun saving = run(requests, kept, options);
    EXPECT_EQ(saving.status, 0) << saving.out;
    return path;
  }

  testing::TempDir dir_;
  int logs_ = 0;
  std::string database_ =
      dir_.write("countries.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                                      "192.0.2.0,192.0.2.255,US\n198.51.100.0,198.51.100.255,FR\n"
                                      "203.0.113.0,203.0.113.255,BR\n10.0.0.0,10.255.255.255,ZZ\n"
                                      "2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,NL\n")));
};

const auto kAll = [](const Request&) { return true; };

// The summary's line of the requests whose client was excluded, counted as
// `what`.
std::string excludedLine(const std::vector<Request>& requests, std::string_view what) {
  const auto left = std::ranges::count_if(requests, &Request::excludedAddress);
  return "geotally: left out " + std::to_string(left) + " " + std::string(what) +
         ": excluded address\n";
}

TEST_F(ExcludedLines, ExcludedAddressesAreAsIfTheirLinesWereNotThere) {
  const std::vector<Request> requests = addressRequests();
  const std::string list = dir_.write("ours", "# the office\n198.51.100.7\n\n  203.0.113.128/25\n");
  const ProgramRun excluded =
      run(requests, kAll,
          {"--exclude-address=192.0.2.0/28", "--exclude-address=2001:db8:1::/48",
           "--exclude-address=@" + list, "--exclude-address=10.0.0.1", "--summary"});
  const ProgramRun removed = run(requests, [](const Request& r) { return !r.excludedAddress; }, {});
  ASSERT_EQ(removed.status, 0);
  EXPECT_EQ(excluded.out, removed.out);
  EXPECT_EQ(excluded.status, 0);
  EXPECT_NE(removed.out, run(requests, kAll, {}).out);  // the exclusions change the report
  EXPECT_NE(excluded.err.find(excludedLine(requests, "lines")), std::string::npos) << excluded.err;
}

TEST_F(ExcludedLines, CrawlersLinesAreAsIfTheyWereNotThere) {
  const std::vector<Request> requests = crawlerRequests();
  const ProgramRun excluded = run(requests, kAll, {"--exclude-crawlers"});
  const ProgramRun removed = run(requests, [](const Request& r) { return !r.crawler; }, {});
  ASSERT_EQ(removed.status, 0);
  EXPECT_EQ(excluded.out, removed.out);
  EXPECT_EQ(excluded.status, 0);
  EXPECT_NE(removed.out, run(requests, kAll, {}).out);
}

TEST_F(ExcludedLines, TheSummaryCountsEachReasonOnce) {
  // A crawler from an excluded address counts as the address's.
  const std::vector<Request> requests = crawlerRequests();
  const ProgramRun both =
      run(requests, kAll, {"--exclude-crawlers", "--exclude-address=192.0.2.9", "--summary"});
  const ProgramRun removed =
      run(requests, [](const Request& r) { return !r.crawler && !r.excludedAddress; }, {});
  EXPECT_EQ(both.out, removed.out);
  std::size_t addressLines = 0;
  std::size_t crawlerLines = 0;
  for (const Request& r : requests) {
    addressLines += r.excludedAddress ? 1 : 0;
    crawlerLines += r.crawler && !r.excludedAddress ? 1 : 0;
  }
  ASSERT_GT(addressLines, 0u);
  ASSERT_GT(crawlerLines, 0u);
  const std::string counted = std::to_string(requests.size() - addressLines - crawlerLines);
  EXPECT_TRUE(both.err.starts_with("geotally: read " + std::to_string(requests.size()) +
                                   " lines from 1 file; counted " + counted +
                                   "\ngeotally: left out " + std::to_string(addressLines) +
                                   " lines: excluded address\ngeotally: left out " +
                                   std::to_string(crawlerLines) + " lines: crawler\n"))
      << both.err;
}

struct RefusedCase {
  std::vector<std::string> options;
  std::string message;
};

// The settings a tally records.
TallySettings settingsOf(const std::string& tally) {
  return (*TallyReader::open(tally))->run().settings;
}

AddressRanges blocksOf(const std::vector<std::string>& blocks) {
  AddressBlocks all;
  for (const std::string& block : blocks) EXPECT_TRUE(all.add(block));
  return all.ranges();
}

// A tally holds the clients' addresses: the clients left out of tallies
// are as if their lines were not in the logs behind them, whether the run
// adds tallies alone or reads logs too, and the summary counts their
// requests.
TEST_F(ExcludedLines, ExcludedAddressesLeaveTalliesAsIfTheirLinesWereNotThere) {
  const std::vector<Request> requests = addressRequests();
  std::size_t at = 0;
  const auto firstHalf = [&](const Request&) { return at++ % 2 == 0; };
  const std::string first = saved("first.tally", requests, firstHalf, {});
  at = 1;
  const std::string second = saved("second.tally", requests, firstHalf, {});
  at = 1;
  const std::string secondLog = dir_.write("second.log", logOf(requests, firstHalf));
  const std::vector<std::string> excluded = {
      "--exclude-address=192.0.2.0/28", "--exclude-address=2001:db8:1::/48",
      "--exclude-address=198.51.100.7", "--exclude-address=203.0.113.128/25",
      "--exclude-address=10.0.0.1"};
  const ProgramRun removed = run(requests, [](const Request& r) { return !r.excludedAddress; }, {});
  ASSERT_EQ(removed.status, 0);

  std::vector<std::string> tallies = {"--add-tally=" + first, "--add-tally=" + second, "--summary"};
  tallies.insert(tallies.end(), excluded.begin(), excluded.end());
  const ProgramRun alone = runTallies(tallies);
  EXPECT_EQ(alone.out, removed.out);
  EXPECT_EQ(alone.status, 0);
  EXPECT_NE(alone.err.find(excludedLine(requests, "requests of the tallies")), std::string::npos)
      << alone.err;

  std::vector<std::string> withLogs = {database_,
                                       "--log-file=" + secondLog,
                                       "--date-from=2026-11-01T00:00:00",
                                       "--log-format=nginx-main",
                                       "--real-ip-from=10.0.0.0/8",
                                       "--add-tally=" + first};
  withLogs.insert(withLogs.end(), excluded.begin(), excluded.end());
  EXPECT_EQ(runProgram(withLogs).out, removed.out);

  // The tally of a run that left clients out says so, and is the report.
  const std::string path = dir_.path("cleaned.tally");
  tallies.push_back("--save-tally=" + path);
  ASSERT_EQ(runTallies(tallies).status, 0);
  EXPECT_EQ(runTallies({"--add-tally=" + path}).out, removed.out);
  EXPECT_EQ(settingsOf(path).excluded, blocksOf({"192.0.2.0/28", "2001:db8:1::/48", "198.51.100.7",
                                                 "203.0.113.128/25", "10.0.0.1"}));
}

// What a merge records it left out is what none of its sources counts: the
// run's blocks, and those every tally added left out, but not a block only
// some of them left out.
TEST_F(ExcludedLines, AMergeRecordsWhatNoneOfItsSourcesCounts) {
  const std::vector<Request> requests = addressRequests();
  const std::string office = "--exclude-address=198.51.100.0/24";
  const std::string plain = saved("plain.tally", requests, kAll, {});
  const std::string withoutOffice = saved("office.tally", requests, kAll, {office});
  const std::string againWithout = saved("again.tally", requests, kAll, {office});
  EXPECT_EQ(settingsOf(withoutOffice).excluded, blocksOf({"198.51.100.0/24"}));
  struct Case {
    std::vector<std::string> options;
    AddressRanges recorded;
  };
  const std::vector<Case> cases = {
      {{"--add-tally=" + withoutOffice, "--add-tally=" + againWithout},
       blocksOf({"198.51.100.0/24"})},
      {{"--add-tally=" + withoutOffice, "--add-tally=" + plain}, {}},
      {{"--add-tally=" + withoutOffice, "--exclude-address=2001:db8::/32"},
       blocksOf({"198.51.100.0/24", "2001:db8::/32"})},
      {{"--add-tally=" + withoutOffice, "--add-tally=" + plain, "--exclude-address=192.0.2.0/24"},
       blocksOf({"192.0.2.0/24"})},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    std::vector<std::string> options = cases[c].options;
    const std::string path = dir_.path("merged" + std::to_string(c) + ".tally");
    options.push_back("--save-tally=" + path);
    const ProgramRun merged = runTallies(options);
    ASSERT_EQ(merged.status, 0) << merged.out;
    EXPECT_EQ(settingsOf(path).excluded, cases[c].recorded);
  }
  // With logs, which leave out only the run's blocks, so does the merge.
  const std::string path = dir_.path("with-logs.tally");
  ASSERT_EQ(run(requests, kAll,
                {"--add-tally=" + withoutOffice, "--exclude-address=2001:db8::/32",
                 "--save-tally=" + path})
                .status,
            0);
  EXPECT_EQ(settingsOf(path).excluded, blocksOf({"2001:db8::/32"}));
}

// A tally holds no user agents: it is added only to a run, and to other
// tallies, whose crawler setting is its own.
TEST_F(ExcludedLines, ATallysCrawlerSettingMustBeTheRunsAndTheOthers) {
  const std::vector<Request> requests = crawlerRequests();
  const std::string kept = saved("kept.tally", requests, kAll, {});
  const std::string leftOut = saved("left-out.tally", requests, kAll, {"--exclude-crawlers"});
  EXPECT_EQ(settingsOf(kept).crawlers, CrawlerSetting::kept);
  EXPECT_EQ(settingsOf(leftOut).crawlers, CrawlerSetting::leftOut);
  const ProgramRun added = runTallies({"--add-tally=" + leftOut, "--exclude-crawlers"});
  EXPECT_EQ(added.out, run(requests, [](const Request& r) { return !r.crawler; }, {}).out);
  EXPECT_EQ(added.status, 0);

  const std::string noAgents = "error adding tallies: " + kept +
                               " was made with crawlers kept, this run with crawlers left out "
                               "(--exclude-crawlers): a tally holds no user agents to leave "
                               "crawlers out afterwards";
  const std::string mixed = "error adding tallies: " + kept + " was made with crawlers kept and " +
                            leftOut +
                            " with crawlers left out (--exclude-crawlers): tallies made with "
                            "different crawler settings cannot be added together";
  const std::vector<RefusedCase> cases = {
      {{"--add-tally=" + kept, "--exclude-crawlers"}, noAgents},
      {{"--add-tally=" + leftOut},
       "error adding tallies: " + leftOut +
           " was made with crawlers left out (--exclude-crawlers), this run with crawlers kept: "
           "add it with --exclude-crawlers"},
      {{"--add-tally=" + kept, "--add-tally=" + leftOut}, mixed},
      {{"--add-tally=" + kept, "--add-tally=" + leftOut, "--exclude-crawlers"}, mixed},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.options.back());
    testing::expectRefused(runTallies(c.options), c.message);
  }
  // With logs, the same.
  const ProgramRun withLogs = run(requests, kAll, {"--add-tally=" + kept, "--exclude-crawlers"});
  EXPECT_EQ(withLogs.out, noAgents + "\n");
  EXPECT_EQ(withLogs.status, 1);
}

TEST_F(ExcludedLines, WhatCannotBeLeftOutIsRefusedAtTheStart) {
  const std::string bad = dir_.write("bad", "192.0.2.0/24\nnope\n");
  const std::string noAgent =
      "error parsing --exclude-crawlers: the log format has no user agent to tell crawlers by "
      "(such as $http_user_agent, %{User-Agent}i or a JSON layout's agent=PATH)";
  const std::vector<RefusedCase> cases = {
      {{"--exclude-crawlers", "--log-format=common"}, noAgent},
      {{"--exclude-crawlers", "--log-format=json:address=a,time=t,bytes=b"}, noAgent},
      {{"--exclude-address=10.0.0.0/33"},
       "error parsing --exclude-address: '10.0.0.0/33' is not an address or CIDR block"},
      {{"--exclude-address=@" + bad},
       "error parsing --exclude-address: " + bad + ":2: 'nope' is not an address or CIDR block"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.options.front() + " " + c.options.back());
    std::vector<std::string> arguments = {
        database_, "--log-file=" + dir_.write("one.log", lineOf(crawlerRequests().front())),
        "--date-from=2026-11-01T00:00:00"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    testing::expectRefused(runProgram(arguments), c.message);
  }
}

}  // namespace
}  // namespace geotally
