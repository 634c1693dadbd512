// Runs the built program with --exclude-address= and --exclude-crawlers:
// each report must be the one of the same logs with those lines taken out
// beforehand, and the summary must count them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "makegeodb/bin_writer.h"
#include "makegeodb/country_csv.h"
#include "testing/program_run.h"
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

  testing::TempDir dir_;
  int logs_ = 0;
  std::string database_ =
      dir_.write("countries.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                                      "192.0.2.0,192.0.2.255,US\n198.51.100.0,198.51.100.255,FR\n"
                                      "203.0.113.0,203.0.113.255,BR\n10.0.0.0,10.255.255.255,ZZ\n"
                                      "2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,NL\n")));
};

const auto kAll = [](const Request&) { return true; };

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
  std::size_t left = 0;
  for (const Request& r : requests) left += r.excludedAddress ? 1 : 0;
  EXPECT_NE(excluded.err.find("geotally: left out " + std::to_string(left) +
                              " lines: excluded address\n"),
            std::string::npos)
      << excluded.err;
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

TEST_F(ExcludedLines, WhatCannotBeLeftOutIsRefusedAtTheStart) {
  const std::string bad = dir_.write("bad", "192.0.2.0/24\nnope\n");
  const std::string noAgent =
      "error parsing --exclude-crawlers: the log format has no user agent to tell crawlers by "
      "(such as $http_user_agent, %{User-Agent}i or a JSON layout's agent=PATH)";
  const std::string withTallies =
      "error: --exclude-address= and --exclude-crawlers apply to a run over logs alone, without "
      "--add-tally= or --save-tally=";
  const std::vector<RefusedCase> cases = {
      {{"--exclude-crawlers", "--log-format=common"}, noAgent},
      {{"--exclude-crawlers", "--log-format=json:address=a,time=t,bytes=b"}, noAgent},
      {{"--exclude-address=10.0.0.0/33"},
       "error parsing --exclude-address: '10.0.0.0/33' is not an address or CIDR block"},
      {{"--exclude-address=@" + bad},
       "error parsing --exclude-address: " + bad + ":2: 'nope' is not an address or CIDR block"},
      {{"--exclude-crawlers", "--save-tally=" + dir_.path("day.tally")}, withTallies},
      {{"--exclude-address=192.0.2.1", "--add-tally=" + dir_.path("month.tally")}, withTallies},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.options.front() + " " + c.options.back());
    std::vector<std::string> arguments = {
        database_, "--log-file=" + dir_.write("one.log", lineOf(crawlerRequests().front())),
        "--date-from=2026-11-01T00:00:00"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProgramRun refused = runProgram(arguments);
    EXPECT_EQ(refused.out, c.message + "\n");
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(refused.status, 1);
  }
}

}  // namespace
}  // namespace geotally
