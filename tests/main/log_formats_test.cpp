// Runs the built program over the same requests written in each layout a
// server writes, and over layouts that cannot be read.
#include <gtest/gtest.h>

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

const std::string kLayouts = GEOTALLY_SOURCE_DIR "/tests/main/fixtures/layouts/";

class LogFormats : public ::testing::Test {
 protected:
  ProgramRun run(const std::string& log, std::vector<std::string> options) {
    std::vector<std::string> arguments = {database_, "--log-file=" + kLayouts + log,
                                          "--date-from=2026-11-01T00:00:00"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return runProgram(arguments);
  }

  testing::TempDir dir_;
  std::string database_ =
      dir_.write("countries.bin", *makegeodb::encodeDatabase(*makegeodb::countryDatabaseFromCsv(
                                      "192.0.2.0,192.0.2.255,US\n198.51.100.0,198.51.100.255,FR\n"
                                      "203.0.113.0,203.0.113.255,BR\n10.0.0.0,10.255.255.255,ZZ\n"
                                      "2001:db8::,2001:db8:ffff:ffff:ffff:ffff:ffff:ffff,NL\n")));
};

// The same requests in each layout; the first, from the US, is curl's.
struct LayoutCase {
  std::string log;
  std::vector<std::string> options;
  bool hasAgent;
};

const std::vector<LayoutCase> kLayoutCases = {
    {"combined.log", {"--log-format=combined"}, true},
    {"common.log", {"--log-format=common"}, false},
    {"vhost_combined.log", {"--log-format=vhost_combined"}, true},
    {"nginx-main.log", {"--log-format=nginx-main"}, true},
    {"behind-balancer.log", {"--log-format=nginx-main", "--real-ip-from=10.0.0.0/8"}, true},
    // Caddy writes the user agent as an array of the header's values.
    {"caddy.log", {"--log-format=caddy"}, true},
    {"traefik.log", {"--log-format=traefik"}, true},
    {"iso8601.log",
     {"--log-format=$remote_addr [$time_iso8601] \"$request\" $status $body_bytes_sent $host"},
     false},
    {"msec.log", {"--log-format=$msec $remote_addr \"$request\" $status $bytes_sent"}, false},
    {"apache-strftime.log",
     {"--log-format=%h %l %u %{%Y-%m-%dT%H:%M:%S%z}t \\\"%r\\\" %>s %B %D"},
     false},
    {"combined.log",
     {"--log-format=%h %l %u %t \\\"%r\\\" %>s %b \\\"%{Referer}i\\\" \\\"%{User-Agent}i\\\""},
     true},
    {"json-nginx.log",
     {"--log-format=json:address=client.addr,time=time,agent=http_user_agent,"
      "bytes=body_bytes_sent"},
     true},
};

TEST_F(LogFormats, EveryLayoutCountsTheRequestsAsCombinedDoes) {
  const ProgramRun combined = run("combined.log", {});
  ASSERT_EQ(combined.status, 0);
  ASSERT_EQ(
      combined.out,
      "{\n  \"BR\": {\n    \"Traffic\": 0,\n    \"Visits\": 1,\n    \"UniqueVisits\": 1\n  },\n"
      "  \"FR\": {\n    \"Traffic\": 2500,\n    \"Visits\": 1,\n    \"UniqueVisits\": 1\n  },\n"
      "  \"NL\": {\n    \"Traffic\": 7,\n    \"Visits\": 1,\n    \"UniqueVisits\": 1\n  },\n"
      "  \"US\": {\n    \"Traffic\": 100,\n    \"Visits\": 1,\n    \"UniqueVisits\": 1\n  }\n}\n");
  // Without crawlers, the same leaves the US out in every layout that has
  // a user agent.
  const ProgramRun noCrawler = run("combined.log", {"--exclude-crawlers"});
  ASSERT_EQ(noCrawler.status, 0);
  ASSERT_EQ(noCrawler.out.find("\"US\""), std::string::npos) << noCrawler.out;
  ASSERT_NE(noCrawler.out.find("\"FR\""), std::string::npos) << noCrawler.out;
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.log + " " + c.options.front());
    const ProgramRun layout = run(c.log, c.options);
    EXPECT_EQ(layout.out, combined.out);
    EXPECT_EQ(layout.err, "");
    EXPECT_EQ(layout.status, 0);
    if (!c.hasAgent) continue;
    std::vector<std::string> options = c.options;
    options.push_back("--exclude-crawlers");
    const ProgramRun excluded = run(c.log, options);
    EXPECT_EQ(excluded.out, noCrawler.out);
    EXPECT_EQ(excluded.status, 0);
  }
}

TEST_F(LogFormats, WithoutTrustedProxiesTheBalancerIsTheClient) {
  const ProgramRun run1 = run("behind-balancer.log", {"--log-format=nginx-main"});
  EXPECT_EQ(
      run1.out,
      "{\n  \"BR\": {\n    \"Traffic\": 0,\n    \"Visits\": 1,\n    \"UniqueVisits\": 1\n  },\n"
      "  \"ZZ\": {\n    \"Traffic\": 2607,\n    \"Visits\": 3,\n    \"UniqueVisits\": 2\n  }\n}\n");
  // The header alone moves nothing: a client could write its own.
  const ProgramRun trustedNone =
      run("behind-balancer.log", {"--log-format=nginx-main", "--real-ip-from=192.0.2.0/24"});
  EXPECT_EQ(trustedNone.out, run1.out);
}

TEST_F(LogFormats, ProxiesMayComeFromAFile) {
  const std::string list =
      dir_.write("proxies", "# the balancers\n10.0.0.5\n\n  10.0.0.6/32\n10.0.0.9\n");
  const ProgramRun fromFile =
      run("behind-balancer.log", {"--log-format=nginx-main", "--real-ip-from=@" + list});
  const ProgramRun fromBlock =
      run("behind-balancer.log", {"--log-format=nginx-main", "--real-ip-from=10.0.0.0/8"});
  EXPECT_EQ(fromFile.out, fromBlock.out);
  EXPECT_EQ(fromFile.status, 0);
}

struct RefusedCase {
  std::vector<std::string> options;
  std::string message;
};

TEST_F(LogFormats, RefusesWhatCannotBeReadAtTheStart) {
  const std::vector<RefusedCase> cases = {
      {{"--log-format=$remote_addr [$time_local] \"$request\""},
       "error parsing --log-format: the format has no byte count ($body_bytes_sent or "
       "$bytes_sent)"},
      {{"--log-format=$host $status"},
       "error parsing --log-format: the format has no client address ($remote_addr or "
       "$realip_remote_addr), no time ($time_local, $time_iso8601 or $msec) and no byte count "
       "($body_bytes_sent or $bytes_sent)"},
      {{"--log-format=%h %{%d.%m.%Y}t %b"},
       "error parsing --log-format: the directive %{%d.%m.%Y}t writes times that cannot be read "
       "back; use %t, %{sec}t, %{msec}t, %{usec}t or %{%Y-%m-%dT%H:%M:%S%z}t"},
      {{"--log-format=json:address=ip,time=ts"},
       "error parsing --log-format: the format has no bytes=PATH"},
      {{"--log-format=json:address=ip,when=ts,bytes=size"},
       "error parsing --log-format: 'when=ts' is not address=, time=, bytes=, host=, forwarded= or "
       "agent="},
      {{"--log-format=apache"},
       "error parsing --log-format: no layout is named 'apache' (known: combined, common, "
       "vhost_combined, nginx-main, caddy, traefik; or a template of $variables, an Apache "
       "LogFormat string, or json:address=PATH,time=PATH,bytes=PATH)"},
      {{"--real-ip-from=10.0.0.0/33"},
       "error parsing --real-ip-from: '10.0.0.0/33' is not an address or CIDR block"},
      {{"--real-ip-from=10.0.0.0/8"},
       "error parsing --real-ip-from: the log format has no field http_x_forwarded_for to find "
       "the client in behind the proxies"},
      {{"--log-format=nginx-main", "--real-ip-from=10.0.0.0/8", "--real-ip-header=http_x_real_ip"},
       "error parsing --real-ip-header: the log format has no field http_x_real_ip to find the "
       "client in behind the proxies"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.options.front());
    const ProgramRun refused = run("combined.log", c.options);
    EXPECT_EQ(refused.out, c.message + "\n");
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(refused.status, 1);
  }
}

// A long IPv6 client found behind the balancers is the same client as the
// same text logged as the connecting address, and another client than a
// text of the same value written otherwise.
TEST_F(LogFormats, AClientBehindProxiesIsTheClientOfItsText) {
  const std::string rest = " - - [01/Nov/2026:08:00:00 +0000] \"GET / HTTP/1.1\" 200 ";
  const std::string usual = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1";
  const std::string other = "2001:0db8:aaaa:bbbb:cccc:dddd:eeee:1";
  const std::string behind =
      dir_.write("behind.log", "10.0.0.5" + rest + "100 \"-\" \"-\" \"" + usual + "\"\n" + usual +
                                   rest + "20 \"-\" \"-\" \"-\"\n" + "10.0.0.5" + rest +
                                   "3 \"-\" \"-\" \"" + other + ", 10.0.0.7\"\n");
  const std::string direct =
      dir_.write("direct.log", usual + rest + "100 \"-\" \"-\"\n" + usual + rest +
                                   "20 \"-\" \"-\"\n" + other + rest + "3 \"-\" \"-\"\n");
  const std::string start = "--date-from=2026-11-01T00:00:00";
  const ProgramRun fromBehind =
      runProgram({database_, "--log-file=" + behind, start, "--log-format=nginx-main",
                  "--real-ip-from=10.0.0.0/8"});
  const ProgramRun fromDirect = runProgram({database_, "--log-file=" + direct, start});
  EXPECT_EQ(fromDirect.out,
            "{\n  \"NL\": {\n    \"Traffic\": 123,\n    \"Visits\": 3,\n"
            "    \"UniqueVisits\": 2\n  }\n}\n");
  EXPECT_EQ(fromBehind.out, fromDirect.out);
  EXPECT_EQ(fromBehind.status, 0);
}

TEST_F(LogFormats, TheSummaryNamesTheLayoutLinesDidNotFit) {
  const ProgramRun summary = run("combined.log", {"--log-format=traefik", "--summary"});
  EXPECT_EQ(summary.out, "{}\n");
  EXPECT_TRUE(summary.err.find("geotally: left out 4 lines: not in the traefik layout\n") !=
              std::string::npos)
      << summary.err;
  EXPECT_TRUE(summary.err.ends_with(
      "geotally: no line was counted: the lines look like combined: try --log-format=combined\n"))
      << summary.err;
}

}  // namespace
}  // namespace geotally
