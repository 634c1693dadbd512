#include "parser/real_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace geotally {
namespace {

struct RealClientCase {
  std::string connecting;
  std::string forwarded;
  std::string client;
};

TrustedProxies proxiesOf(std::initializer_list<const char*> blocks) {
  TrustedProxies proxies;
  for (const char* block : blocks) EXPECT_TRUE(proxies.add(block).has_value()) << block;
  return proxies;
}

void expectClients(const TrustedProxies& proxies, const std::vector<RealClientCase>& cases) {
  for (const RealClientCase& c : cases) {
    SCOPED_TRACE(c.connecting + " | " + c.forwarded);
    EXPECT_EQ(realClient(c.connecting, c.forwarded, proxies), c.client);
  }
}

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
  expectClients(proxies, cases);
}

TEST(RealClient, ReadsDottedQuadsExactly) {
  const TrustedProxies proxies = proxiesOf({"10.0.0.0/8"});
  const std::vector<RealClientCase> cases = {
      // Fields of 15 bytes and less, of 16, and longer, whose last entry
      // ends the text.
      {"10.0.0.5", "255.255.255.255", "255.255.255.255"},
      {"10.0.0.5", " 255.255.255.255", "255.255.255.255"},
      {"10.0.0.5", "1.2.3.4, 255.255.255.255", "255.255.255.255"},
      {"10.0.0.5", "0.0.0.0", "0.0.0.0"},
      {"10.0.0.5", "1.2.3.4", "1.2.3.4"},
      {"10.0.0.5", "198.51.100.200,10.1.2.3", "198.51.100.200"},
      // No dotted quad: the walk ends there.
      {"10.0.0.5", "01.2.3.4", "10.0.0.5"},
      {"10.0.0.5", "1.2.3.04", "10.0.0.5"},
      {"10.0.0.5", "1.2.3.256", "10.0.0.5"},
      {"10.0.0.5", "1.2.3.1000", "10.0.0.5"},
      {"10.0.0.5", "1..2.3", "10.0.0.5"},
      {"10.0.0.5", "1.2.3.4.5", "10.0.0.5"},
      {"10.0.0.5", ".1.2.3.4", "10.0.0.5"},
      {"10.0.0.5", "1.2.3.4.", "10.0.0.5"},
      {"10.0.0.5", "1.2.3", "10.0.0.5"},
      {"10.0.0.5", "a1.2.3.4", "10.0.0.5"},
      {"10.0.0.5", "1.2.3.4, 1111.2.3.4", "10.0.0.5"},
      {"10.0.0.5", "1.2.3.4, 10.1.1.1.1", "10.0.0.5"},
      {"10.0.0.5", "203.0.113.5, 10.0.0.0.1.1.1.1", "10.0.0.5"},
      {"10.0.0.5", std::string("1.2.3.4\0", 8), "10.0.0.5"},
      {"10.0.0.5",
       std::string("\0"
                   "1.2.3.4",
                   8),
       "10.0.0.5"},
  };
  expectClients(proxies, cases);
}

// The walk as its rule reads, entry by entry, for comparison with the one
// the tool runs.
std::optional<std::string_view> walkedClient(std::string_view forwarded,
                                             const TrustedProxies& proxies) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= forwarded.size(); ++i) {
    if (i == forwarded.size() || forwarded[i] == ' ' || forwarded[i] == ',') {
      if (i > start) entries.push_back(forwarded.substr(start, i - start));
      start = i + 1;
    }
  }
  std::optional<std::string_view> client;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::optional<WrittenAddress> address = forwardedAddress(*entry);
    if (!address) return client;
    client = address->text;
    if (!proxies.contains(*address)) return client;
  }
  return client;
}

TEST(RealClient, WalksAnyFieldAsEntryByEntry) {
  const TrustedProxies proxies = proxiesOf({"1.0.0.0/8", "2.2.0.0/16", "::/1"});
  // Mostly digits and dots, so that many entries are dotted quads or come
  // close to one.
  using namespace std::literals;
  constexpr std::string_view kBytes = "0000111222555999........,,  :[]af\0"sv;
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::uniform_int_distribution<std::size_t> byte(0, kBytes.size() - 1);
  std::vector<std::string> entryTexts = {"1.2.3.4", "2.2.9.9",  "255.255.255.255", "0.0.0.0",
                                         "::1",     "[::1]:80", "1.2.3.4:80",      "9.9.9.9"};
  std::uniform_int_distribution<std::size_t> entry(0, entryTexts.size() - 1);
  for (int round = 0; round < 200000; ++round) {
    std::string field;
    for (std::size_t n = length(random); field.size() < n;) {
      if (byte(random) < 8) {
        field += entryTexts[entry(random)];
      } else {
        field += kBytes[byte(random)];
      }
    }
    const std::optional<std::string_view> walked = walkedClient(field, proxies);
    const std::optional<std::string_view> client = clientBehind(field, proxies);
    ASSERT_EQ(client.has_value(), walked.has_value()) << field;
    if (client) {
      ASSERT_EQ(*client, *walked) << field;
      ASSERT_EQ(client->data(), walked->data()) << field;  // the same entry
    }
  }
}

TEST(AddressBlocks, FindsAddressesAmongManyBlocks) {
  // Given out of order, nested, overlapping and touching.
  const TrustedProxies proxies = proxiesOf(
      {"203.0.113.0/24", "10.0.0.128/25", "192.0.2.7", "10.0.0.0/25", "10.0.0.0/8", "10.1.0.0/16",
       "172.16.0.0/12", "172.20.0.0/14", "2001:db8::/33", "2001:db8:8000::/33", "ffff::/16"});
  for (const std::string text :
       {"10.0.0.0", "10.0.0.255", "10.255.255.255", "172.16.0.0", "172.31.255.255", "192.0.2.7",
        "203.0.113.0", "203.0.113.255", "::ffff:10.9.9.9", "2001:db8::", "2001:db8:ffff::1",
        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
    EXPECT_TRUE(proxies.contains(text)) << text;
  }
  for (const std::string text :
       {"9.255.255.255", "11.0.0.0", "172.15.255.255", "172.32.0.0", "192.0.2.6", "192.0.2.8",
        "203.0.112.255", "203.0.114.0", "0.0.0.0", "255.255.255.255", "::ffff:11.0.0.0",
        "2001:db7::", "2001:db9::", "fffe::1", "::"}) {
    EXPECT_FALSE(proxies.contains(text)) << text;
  }
}

TEST(ConnectingTrust, RemembersEachTextsOwnAnswer) {
  const TrustedProxies proxies = proxiesOf({"10.0.0.0/8", "2001:db8:ffff::/48"});
  ConnectingTrust trust(proxies);
  // More texts than it remembers, met again and again; texts of up to 16
  // bytes and longer ones that share their first and last eight bytes.
  const std::vector<std::pair<std::string, bool>> texts = {
      {"10.0.0.1", true},
      {"10.0.0.10", true},
      {"11.0.0.1", false},
      {"", false},
      {"-", false},
      {"2001:db8:ffff::1", true},
      {"2001:db8:ffff:0:0:0:0:1", true},
      {"2001:db8:fffe:0:0:0:0:1", false},
      {"2001:db8:fffd:0:0:0:0:1", false},
      {"192.168.100.100", false},
      {"10.200.200.200", true},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& [text, trusted] : texts) EXPECT_EQ(trust.trusts(text), trusted) << text;
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
      EXPECT_EQ(trust.trusts(it->first), it->second) << it->first;
    }
  }
}

// Far more texts than it has slots, so that texts share slots and take
// them over from each other: each answer stays the text's own.
TEST(ConnectingTrust, TextsThatShareASlotKeepTheirOwnAnswers) {
  const TrustedProxies proxies = proxiesOf({"10.0.0.0/9", "2001:db8:ffff::/48"});
  ConnectingTrust trust(proxies);
  std::vector<std::string> texts;
  for (int i = 0; i < 1500; ++i) {
    texts.push_back("10." + std::to_string(i % 256) + ".0." + std::to_string(i / 256));
    texts.push_back("2001:db8:" + std::string(i % 2 == 0 ? "ffff" : "fffe") +
                    ":0:0:0:" + std::to_string(1000 + i) + ":1");
  }
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts) {
      ASSERT_EQ(trust.trusts(text), proxies.contains(text)) << text << " in round " << round;
    }
  }
}

}  // namespace
}  // namespace geotally
