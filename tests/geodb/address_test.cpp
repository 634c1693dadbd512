#include "geodb/address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace geotally {

// GoogleTest finds this printer through the namespace of its argument's type, so it has to stay in
// geotally, outside the unnamed namespace. The number is printed in two halves because printf has
// no 128-bit conversion; 32 digits and the terminator fit in 48 bytes.
void PrintTo(const AddressNumber& address, std::ostream* out) {
  char text[48];
  std::snprintf(text, sizeof text, "%016llx%016llx",
                static_cast<unsigned long long>(address.number >> 64),
                static_cast<unsigned long long>(address.number));
  *out << (address.family == AddressFamily::ipv4 ? "IPv4 " : "IPv6 ") << text;
}

namespace {

constexpr AddressNumber v4(std::uint32_t number) { return {AddressFamily::ipv4, number}; }
constexpr AddressNumber v6(std::uint64_t high, std::uint64_t low) {
  // The shift binds tighter than the bitwise or, so high fills the upper 64 bits and low the rest.
  return {AddressFamily::ipv6, Uint128{high} << 64 | low};
}

struct Case {
  std::string_view text;
  std::optional<AddressNumber> expected;  // nullopt: invalid
};

const Case kCases[] = {
    // Dotted quads.
    {"1.2.3.4", v4(0x01020304)},
    {"0.0.0.0", v4(0)},
    {"255.255.255.255", v4(0xffffffff)},
    {"10.0.100.9", v4(0x0a006409)},
    {"01.2.3.4", std::nullopt},
    {"1.2.3.04", std::nullopt},
    {"1.2.3", std::nullopt},
    {"1.2.3.4.5", std::nullopt},
    {"1.2.3.256", std::nullopt},
    {"1.2.3.260", std::nullopt},
    {"1.2.3.00", std::nullopt},
    {"199.249.250.9", v4(0xc7f9fa09)},
    {"1.2.3.1000", std::nullopt},
    {"1..3.4", std::nullopt},
    {"1.2.3.4.", std::nullopt},
    {"1.2.3.4:80", std::nullopt},
    {" 1.2.3.4", std::nullopt},
    {"1.2.3.4 ", std::nullopt},
    {"1.2.3.-4", std::nullopt},
    {"1.2.3.4%eth0", std::nullopt},
    {"1.2.3.4::", std::nullopt},

    // Colon-hex forms.
    {"::", v6(0, 0)},
    {"::1", v6(0, 1)},
    {"1::", v6(0x0001000000000000, 0)},
    {"1:2:3:4:5:6:7:8", v6(0x0001000200030004, 0x0005000600070008)},
    {"1:2:3:4:5:6:7::", v6(0x0001000200030004, 0x0005000600070000)},
    {"::2:3:4:5:6:7:8", v6(0x0000000200030004, 0x0005000600070008)},
    {"2001:DB8::AbCd", v6(0x20010db800000000, 0xabcd)},
    {"0001:0db8::", v6(0x00010db800000000, 0)},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", v6(~0ull, ~0ull)},
    {"1:2:3:4:5:6:1.2.3.4", v6(0x0001000200030004, 0x0005000601020304)},
    {"1:2:3:4:5::1.2.3.4", v6(0x0001000200030004, 0x0005000001020304)},
    {"::1.2.3.4", v6(0, 0x01020304)},  // IPv4-compatible: a small IPv6 number
    {"12345::", std::nullopt},
    {"1::2::3", std::nullopt},
    {"::1::", std::nullopt},
    {":::", std::nullopt},
    {":1::2", std::nullopt},
    {"1::2:", std::nullopt},
    {"1:2:3:4:5:6:7:8:", std::nullopt},
    {"1:2:3:4:5:6:7", std::nullopt},
    {"1:2:3:4:5:6:7:8:9", std::nullopt},
    {"1:2:3:4:5:6:7::8", std::nullopt},  // "::" must stand for at least one group
    {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
    {"1:2:3:4:5:6::1.2.3.4", std::nullopt},
    {"::1.2.3.4:5", std::nullopt},
    {"::1.2.3", std::nullopt},
    {"::01.2.3.4", std::nullopt},
    {"1.2.3.4::1", std::nullopt},
    {"g::1", std::nullopt},
    {"[::1]", std::nullopt},
    {"fe80::1%eth0", std::nullopt},
    {"fe80::1%", std::nullopt},
    {":: 1", std::nullopt},

    // Neither form.
    {"", std::nullopt},
    {"localhost", std::nullopt},
    {"%1.2.3.4", std::nullopt},
    {"1234", std::nullopt},

    // IPv6 addresses that stand for IPv4 ones.
    {"::ffff:1.2.3.4", v4(0x01020304)},
    {"::FFFF:102:304", v4(0x01020304)},
    {"0:0:0:0:0:ffff:0.0.0.0", v4(0)},
    {"::fffe:1.2.3.4", v6(0, 0x0000fffe01020304)},
    {"2002:c000:204::1", v4(0xc0000204)},  // 6to4: the 32 bits after the prefix
    {"2002::", v4(0)},
    {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", v4(0xffffffff)},
    {"2003::", v6(0x2003000000000000, 0)},
    {"2001:0:4136:e378:8000:63bf:3fff:fdd2", v4(0xc000022d)},  // Teredo: inverted
    {"2001::", v4(0xffffffff)},
    {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", v4(0)},
    {"2001:1::", v6(0x2001000100000000, 0)},
    {"2001:db8::1", v6(0x20010db800000000, 1)},
};

TEST(ClassifyAddress, Table) {
  for (const Case& c : kCases) {
    // A mismatch does not end the loop, so one run reports every wrong row.
    EXPECT_EQ(classifyAddress(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

// The usual text of an address reads back as the same value, and is the
// text that the table below names for it.
TEST(FormatIpv6, UsualForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                 // the longest run
      {"1:0:0:0:2:0:0:0", "1::2:0:0:0"},                 // the first of equal runs
      {"1:0:0:2:3:0:0:4", "1::2:3:0:0:4"},
      {"0:0:0:0:0:ffff:102:304", "::ffff:1.2.3.4"},  // IPv4-mapped
      {"::ffff:0.0.0.0", "::ffff:0.0.0.0"},
      {"::fffe:102:304", "::fffe:102:304"},
      {"::1.2.3.4", "::102:304"},
      {"abcd:ef01:2345:6789:abcd:ef01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
      {"0:a:0:b0:0:c00:0:d000", "0:a:0:b0:0:c00:0:d000"},
  };
  char text[kMaxAddressText];
  for (const auto& [written, usual] : cases) {
    const std::optional<Uint128> value = parseIpv6(written);
    ASSERT_TRUE(value.has_value()) << written;
    EXPECT_EQ(std::string_view(text, formatIpv6(*value, text)), usual) << written;
    EXPECT_EQ(parseIpv6(usual), value) << usual;
  }
  for (std::uint32_t address : {0u, 0x01020304u, 0x0a00ff09u, 0xffffffffu}) {
    const std::string_view formatted(text, formatIpv4(address, text));
    EXPECT_EQ(parseIpv4(formatted), address) << formatted;
  }
}

// Values with zero groups scattered through them; every tenth IPv4-mapped.
std::vector<Uint128> valuesWithZeroGroups(std::uint64_t seed) {
  std::uint64_t state = seed;
  const auto next = [&] {
    // Unsigned overflow wraps, so this is arithmetic modulo 2 to the 64th, with no undefined
    // behaviour.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state;
  };
  std::vector<Uint128> values;
  for (int i = 0; i < 20000; ++i) {
    Uint128 value = Uint128{next()} << 64 | next();
    const std::uint64_t zeros = next();
    for (int group = 0; group < 8; ++group) {
      // Bit n of zeros clears group n, counted from the low end. With the low bits 101, groups 0
      // and 2 are cleared, which are the last and the third from last in the text. This gives zero
      // runs of varied length and place.
      if (zeros >> group & 1) value &= ~(Uint128{0xffff} << (16 * group));
    }
    // Done after the clearing, so the IPv4 part can have zero halves too. The upper 80 bits become
    // zero and the next 16 become ffff.
    if (i % 10 == 0) value = Uint128{0xffff} << 32 | static_cast<std::uint32_t>(value);
    values.push_back(value);
  }
  return values;
}

// Any value reads back from its text, and classifies as its text does.
TEST(FormatIpv6, ReadsBackForAnyValue) {
  char text[kMaxAddressText];
  for (const Uint128 value : valuesWithZeroGroups(12345)) {
    const std::string_view formatted(text, formatIpv6(value, text));
    ASSERT_EQ(parseIpv6(formatted), value) << formatted;
    // Classifying the text and classifying the number are separate entry points, and they have to
    // agree.
    ASSERT_EQ(classifyAddress(formatted), classifyValue(value)) << formatted;
    ASSERT_EQ(parseUsualIpv6(formatted), value) << formatted;
  }
}

TEST(ParseUsualIpv6, RefusesTextsOfNoAddress) {
  for (const std::string_view text :
       {"", ":", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1::2::3",
        "1::2:", ":1::", "1:2:3:4:5:6:7", "12345::", "g::", "::ffff:1.2.3", "::ffff:0:1.2.3.4",
        "::1%eth0"}) {
    EXPECT_EQ(parseUsualIpv6(text), std::nullopt) << text;
  }
}

// Other texts of a value, which parseIpv6 reads as well, are not its usual
// text, unless they happen to be the same text.
TEST(ParseUsualIpv6, RefusesOtherTextsOfTheValue) {
  char usual[kMaxAddressText];
  for (const Uint128 value : valuesWithZeroGroups(54321)) {
    // This view stays in use through the whole round, so the other texts are written to a buffer
    // of their own.
    const std::string_view formatted(usual, formatIpv6(value, usual));
    unsigned groups[8];
    for (int group = 0; group < 8; ++group) {
      // Group 0 is the leftmost in the text, hence the shift by 112 for it and by 0 for group 7.
      groups[group] = static_cast<unsigned>(value >> (16 * (7 - group)) & 0xffff);
    }
    // Eight groups of four digits and seven colons make 39 characters at most.
    char text[64];
    const auto write = [&](const char* format) {
      std::snprintf(text, sizeof text, format, groups[0], groups[1], groups[2], groups[3],
                    groups[4], groups[5], groups[6], groups[7]);
      return std::string(text);
    };
    std::string upper(formatted);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // In order: no shortening, all groups padded to four digits, the last group in capitals, the
    // last group padded to two digits, and the usual text in capitals. A last group of a becomes A
    // in the third and 0a in the fourth.
    for (const std::string& other :
         {write("%x:%x:%x:%x:%x:%x:%x:%x"), write("%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x"),
          write("%x:%x:%x:%x:%x:%x:%x:%X"), write("%x:%x:%x:%x:%x:%x:%x:%02x"), upper}) {
      ASSERT_EQ(parseIpv6(other), value) << other;
      // Some variants change nothing for some values. With the groups 1 to 8, the first is
      // 1:2:3:4:5:6:7:8, already the usual text, and must be accepted, whereas the fourth ends in
      // 08 and must be refused. Comparing the texts decides this without repeating the formatting
      // rules here.
      const std::optional<Uint128> expected =
          other == formatted ? std::optional<Uint128>(value) : std::nullopt;
      ASSERT_EQ(parseUsualIpv6(other), expected) << other;
    }
  }
}

}  // namespace
}  // namespace geotally
