#include "bench/data/relayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logformat/log_layout.h"

namespace geotally::benchdata {
namespace {

struct RelayoutCase {
  std::string layout;
  std::string address;
  std::string time;
  std::string bytes;
};

TEST(Relayout, WritesTheSameRequestInEachLayout) {
  const std::string line =
      "192.0.2.1 - - [01/Nov/2026:09:30:00 +0100] \"GET /a?b=1 HTTP/2.0\" 200 5865 "
      "\"https://example.com/\" \"Mozilla/5.0 (X11)\"";
  const std::vector<RelayoutCase> cases = {
      {"vhost_combined", "192.0.2.1", "01/Nov/2026:09:30:00 +0100", "5865"},
      {"nginx-main", "10.0.0.", "01/Nov/2026:09:30:00 +0100", "5865"},
      {"caddy", "192.0.2.1", "1793521800.", "5865"},
      {"traefik", "192.0.2.1", "2026-11-01T08:30:00Z", "5865"},
  };
  for (const RelayoutCase& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::optional<std::string> written = relayoutLine(line, c.layout);
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(written->ends_with('\n'));
    const Result<LogLayout> layout = NewLogLayout(c.layout);
    ASSERT_TRUE(layout.has_value());
    LogRecord record;
    std::vector<char> room;
    const std::string_view text(written->data(), written->size() - 1);
    ASSERT_TRUE(layout->lineFormat() != nullptr
                    ? layout->lineFormat()->Match(text, record)
                    : JsonLineScanner::matchLine(*layout->jsonLayout(), text, room, record))
        << *written;
    EXPECT_TRUE(record.GetField(layout->roles().address)->starts_with(c.address));
    EXPECT_TRUE(record.GetField(layout->roles().time)->starts_with(c.time));
    EXPECT_EQ(*record.GetField(layout->roles().bytes), c.bytes);
  }
  // Behind a balancer, the client is in the forwarded field.
  LogRecord record;
  const std::string balanced = *relayoutLine(line, "nginx-main");
  const Result<LogLayout> nginxMain = NewLogLayout("nginx-main");
  ASSERT_TRUE(nginxMain->lineFormat()->Match(
      std::string_view(balanced).substr(0, balanced.size() - 1), record));
  EXPECT_EQ(*record.GetField("http_x_forwarded_for"), "192.0.2.1");
  // JSON logs write 0 where the combined layout writes "-".
  EXPECT_NE(relayoutLine("192.0.2.1 - - [01/Nov/2026:09:30:00 +0100] \"GET / HTTP/1.1\" 304 - "
                         "\"-\" \"x\"",
                         "caddy")
                ->find("\"size\":0,"),
            std::string::npos);
  EXPECT_FALSE(relayoutLine("not a log line", "caddy").has_value());
}

}  // namespace
}  // namespace geotally::benchdata
