#include "parser/real_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geotally {
namespace {

struct RealClientCase {
  std::string connecting;
  std::string forwarded;
  std::string client;
};

TEST(RealClient, TakesTheRightmostUntrustedAddressOfTheField) {
  TrustedProxies proxies;
  for (const char* block : {"10.0.0.0/8", "2001:db8:ffff::/48", "192.0.2.9"}) {
    ASSERT_TRUE(proxies.add(block).has_value()) << block;
  }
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

}  // namespace
}  // namespace geotally
