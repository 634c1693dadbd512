#include "logformat/log_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace geotally {
namespace {

struct RolesCase {
  std::string text;
  std::string address;
  std::string time;
  TimeForm timeForm;
  std::string bytes;
  std::string host;
  std::string agent;
};

TEST(NewLogLayout, FindsTheFieldOfEachRole) {
  const std::vector<RolesCase> cases = {
      {"combined", "remote_addr", "time_local", TimeForm::logTimestamp, "body_bytes_sent", "",
       "http_user_agent"},
      {"common", "remote_addr", "time_local", TimeForm::logTimestamp, "body_bytes_sent", "", ""},
      {"nginx-main", "remote_addr", "time_local", TimeForm::logTimestamp, "body_bytes_sent", "",
       "http_user_agent"},
      {"vhost_combined", "remote_addr", "time_local", TimeForm::logTimestamp, "bytes_sent",
       "server_name", "http_user_agent"},
      {"caddy", "address", "time", TimeForm::anyForm, "bytes", "host", "agent"},
      {"traefik", "address", "time", TimeForm::anyForm, "bytes", "host", "agent"},
      {"json:address=a,time=t,bytes=b", "address", "time", TimeForm::anyForm, "bytes", "", ""},
      {"$realip_remote_addr $time_iso8601 $bytes_sent $host", "realip_remote_addr", "time_iso8601",
       TimeForm::iso8601, "bytes_sent", "host", ""},
      // $remote_addr first, and $body_bytes_sent, whatever their order in the line.
      {"$realip_remote_addr $remote_addr $msec $bytes_sent $body_bytes_sent", "remote_addr", "msec",
       TimeForm::epochSeconds, "body_bytes_sent", "", ""},
      {"%h %{msec}t %O %v", "remote_addr", "time_epoch_ms", TimeForm::epochMilliseconds,
       "bytes_sent", "server_name", ""},
      {"%h %{usec}t %b \"%{User-Agent}i\"", "remote_addr", "time_epoch_us",
       TimeForm::epochMicroseconds, "body_bytes_sent", "", "http_user_agent"},
  };
  for (const RolesCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<LogLayout> layout = NewLogLayout(c.text);
    ASSERT_TRUE(layout.has_value()) << layout.error().message();
    EXPECT_EQ(layout->roles().address, c.address);
    EXPECT_EQ(layout->roles().time, c.time);
    EXPECT_EQ(layout->roles().timeForm, c.timeForm);
    EXPECT_EQ(layout->roles().bytes, c.bytes);
    EXPECT_EQ(layout->roles().host, c.host);
    EXPECT_EQ(layout->roles().agent, c.agent);
  }
}

TEST(NewLogLayout, CombinedIsTheFixedTemplate) {
  const Result<LogLayout> layout = NewLogLayout("combined");
  ASSERT_TRUE(layout.has_value());
  ASSERT_NE(layout->lineFormat(), nullptr);
  EXPECT_EQ(layout->lineFormat()->templateText(), accessLogFormat);
  EXPECT_EQ(layout->name(), "combined");
  EXPECT_TRUE(layout->hasField("http_user_agent"));
  EXPECT_FALSE(layout->hasField("http_x_forwarded_for"));
  EXPECT_TRUE(NewLogLayout("nginx-main")->hasField("http_x_forwarded_for"));
  EXPECT_EQ(NewLogLayout("$remote_addr $msec $bytes_sent")->name(), "");
}

TEST(NewLogLayout, JsonFieldsAreFoundByPath) {
  const Result<LogLayout> layout =
      NewLogLayout("json:address=a.b|c,time=t,bytes=n,forwarded=h.xff");
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  ASSERT_NE(layout->jsonLayout(), nullptr);
  const JsonLayout& fields = *layout->jsonLayout();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "address");
  EXPECT_EQ(fields[0].paths, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
  EXPECT_TRUE(fields[0].required);
  EXPECT_EQ(fields[3].name, "forwarded");
  EXPECT_FALSE(fields[3].required);
  EXPECT_TRUE(layout->hasField("forwarded"));
  // A user agent that is not needed is not looked for.
  Result<LogLayout> caddy = NewLogLayout("caddy");
  ASSERT_TRUE(caddy.has_value());
  ASSERT_TRUE(caddy->hasField("agent"));
  EXPECT_TRUE(std::ranges::find(*caddy->jsonLayout(), "agent", &JsonField::name)->firstOfArray);
  caddy->leaveAgentUnread();
  EXPECT_FALSE(caddy->hasField("agent"));
  EXPECT_EQ(caddy->roles().agent, "");
  for (const std::string text : {"json:address=a..b,time=t,bytes=n", "json:address=,time=t,bytes=n",
                                 "json:address=a,time=t,bytes=n|"}) {
    EXPECT_FALSE(NewLogLayout(text).has_value()) << text;
  }
}

TEST(NewLogLayout, TheCompilersErrorsComeThrough) {
  const Result<LogLayout> twice = NewLogLayout("$remote_addr $remote_addr $msec $bytes_sent");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(),
            "cannot compile line format '$remote_addr $remote_addr $msec $bytes_sent': field "
            "name 'remote_addr' occurs twice");
}

}  // namespace
}  // namespace geotally
