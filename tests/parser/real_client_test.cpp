#include "parser/real_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

TrustedProxies proxiesOf(const std::vector<std::string>& blocks) {
  TrustedProxies proxies;
  for (const std::string& block : blocks) EXPECT_TRUE(proxies.add(block).has_value()) << block;
  return proxies;
}

struct RealClientCase {
  std::string connecting;
  std::string forwarded;
  std::string client;
};

TEST(RealClient, TakesTheRightmostUntrustedAddressOfTheField) {
  const TrustedProxies proxies = proxiesOf({"10.0.0.0/8", "2001:db8:ffff::/48", "192.0.2.9"});
  const std::vector<RealClientCase> cases = {
      // Connecting address not trusted: its own word counts, whatever it sends.
      {"198.51.100.1", "203.0.113.5", "198.51.100.1"},
      {"10.0.0.5", "203.0.113.5", "203.0.113.5"},
      // Walking from the right over trusted proxies, up to the first that is not.
      {"10.0.0.5", "203.0.113.5, 10.1.1.1, 192.0.2.9", "203.0.113.5"},
      // A client's own X-Forwarded-For comes first and is never reached.
      {"10.0.0.5", "6.6.6.6, 203.0.113.5", "203.0.113.5"},
      // Every entry trusted: the leftmost one.
      {"10.0.0.5", "10.9.9.9, 10.1.1.1", "10.9.9.9"},
      // Commas without blanks, blanks without commas, empty entries, blanks at the ends.
      {"10.0.0.5", "203.0.113.5,10.1.1.1", "203.0.113.5"},
      {"10.0.0.5", "203.0.113.5 10.1.1.1", "203.0.113.5"},
      {"10.0.0.5", "203.0.113.5, , ,10.1.1.1, ", "203.0.113.5"},
      {"10.0.0.5", "  203.0.113.5  ", "203.0.113.5"},
      // Ports dropped.
      {"10.0.0.5", "203.0.113.5:5678", "203.0.113.5"},
      {"10.0.0.5", "[2001:db8::1]:443", "2001:db8::1"},
      {"10.0.0.5", "[2001:db8::1]", "2001:db8::1"},
      {"10.0.0.5", "2001:db8::1", "2001:db8::1"},
      {"10.0.0.5", "203.0.113.5, 10.1.1.1:80", "203.0.113.5"},
      // No header (nginx logs "-"), an empty one, "unknown", junk: the last
      // address taken before it, or the connecting one.
      {"10.0.0.5", "-", "10.0.0.5"},
      {"10.0.0.5", "", "10.0.0.5"},
      {"10.0.0.5", ", ,", "10.0.0.5"},
      {"10.0.0.5", "unknown", "10.0.0.5"},
      {"10.0.0.5", "203.0.113.5, unknown", "10.0.0.5"},
      {"10.0.0.5", "unknown, 10.1.1.1", "10.1.1.1"},
      {"10.0.0.5", "203.0.113.5, 10.1.1.1, junk!", "10.0.0.5"},
      {"10.0.0.5", "203.0.113.5:99999", "10.0.0.5"},
      {"10.0.0.5", "203.0.113.5:", "10.0.0.5"},
      {"10.0.0.5", "[2001:db8::1", "10.0.0.5"},
      {"10.0.0.5", "[203.0.113.5]:80", "10.0.0.5"},
      {"10.0.0.5", "256.1.1.1", "10.0.0.5"},
      // IPv6 proxies, and an IPv4 proxy written as an IPv4-mapped address.
      {"2001:db8:ffff::7", "203.0.113.5", "203.0.113.5"},
      {"2001:db8:fffe::7", "203.0.113.5", "2001:db8:fffe::7"},
      {"::ffff:10.0.0.5", "203.0.113.5", "203.0.113.5"},
      {"10.0.0.5", "2001:db8::1, 2001:db8:ffff::2", "2001:db8::1"},
      // A connecting text that is no address is never trusted.
      {"-", "203.0.113.5", "-"},
  };
  for (const RealClientCase& c : cases) {
    SCOPED_TRACE(c.connecting + " | " + c.forwarded);
    EXPECT_EQ(realClient(c.connecting, c.forwarded, proxies), c.client);
  }
}

TEST(TrustedProxies, ReadsBlocksAndRefusesOtherTexts) {
  const TrustedProxies proxies = proxiesOf({"10.1.2.3/8", "192.0.2.7", "0.0.0.0/0", "::/0"});
  EXPECT_TRUE(proxies.trusts("10.200.0.1"));  // bits below the prefix are ignored
  EXPECT_TRUE(proxies.trusts("8.8.8.8"));
  EXPECT_TRUE(proxies.trusts("2001:db8::1"));
  EXPECT_FALSE(proxies.trusts("unknown"));
  for (const std::string text : {"", "10.0.0.0/", "10.0.0.0/33", "2001:db8::/129", "10.0.0.0/8x",
                                 "example.com", "10.0.0.0/-1", "/8"}) {
    TrustedProxies refused;
    const Status added = refused.add(text);
    ASSERT_FALSE(added.has_value()) << text;
    EXPECT_EQ(added.error().message(), "'" + text + "' is not an address or CIDR block");
  }
  EXPECT_FALSE(proxiesOf({"192.0.2.7"}).trusts("192.0.2.8"));
  EXPECT_TRUE(proxiesOf({"2001:db8::/32"}).trusts("2001:db8:1::1"));
  EXPECT_FALSE(proxiesOf({"2001:db8::/32"}).trusts("2001:db9::1"));
}

TEST(TrustedProxies, ReadsAFileOfBlocks) {
  testing::TempDir dir;
  TrustedProxies proxies;
  ASSERT_TRUE(proxies.addFile(dir.write("ok", "# balancers\n10.0.0.0/8\r\n\n   \t\n  192.0.2.7  \n"))
                  .has_value());
  EXPECT_TRUE(proxies.trusts("10.3.3.3"));
  EXPECT_TRUE(proxies.trusts("192.0.2.7"));
  const std::string bad = dir.write("bad", "10.0.0.0/8\nnope\n");
  const Status failed = TrustedProxies().addFile(bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), bad + ":2: 'nope' is not an address or CIDR block");
  const Status missing = TrustedProxies().addFile(dir.path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("open " + dir.path("missing") + ": "))
      << missing.error().message();
}

}  // namespace
}  // namespace geotally
