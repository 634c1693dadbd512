#include "parser/address_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace geotally {
namespace {

// A short text lies in the key itself: a view of a temporary key's text
// would dangle, so only a key that stays gives one.
template <typename Key>
constexpr bool kViewOfTemporary = requires {
  Key{}.textView();
};
template <typename Key>
constexpr bool kViewOfKept = requires(const Key& key) {
  key.textView();
};
static_assert(!kViewOfTemporary<AddressKey>);
static_assert(kViewOfKept<AddressKey>);

// Texts of one address value in different forms are different keys, and
// every key gives back its text exactly.
TEST(AddressKey, KeepsTheText) {
  const KeyedHash hash = KeyedHash::random();
  std::vector<std::pair<std::string, AddressKey::Kind>> cases = {
      // A dotted quad is its number only in its usual form.
      {"1.2.3.4", AddressKey::ipv4},
      {"0.0.0.0", AddressKey::ipv4},
      {"255.255.255.255", AddressKey::ipv4},
      {"01.2.3.4", AddressKey::shortText},
      {"1.2.3.256", AddressKey::shortText},
      {"1.2.3", AddressKey::shortText},
      {"::ffff:1.2.3.4", AddressKey::shortText},
      {"::ffff:102:304", AddressKey::shortText},
      {"exactly-16-bytes", AddressKey::shortText},
      {"seventeen-bytes!!", AddressKey::longText},
      {"2001:db8:0:1:1:1:1:1", AddressKey::ipv6},
      {"2001:db8:0:0:0:0:0:1", AddressKey::longText},
      {"2001:db8:0:1:1:1:1:01", AddressKey::longText},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", AddressKey::ipv6},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", AddressKey::longText},
  };
  // Short texts of every length, whose bytes all differ.
  for (std::size_t size = 1; size <= 16; ++size) {
    cases.emplace_back(std::string("abcdefghijklmnop").substr(0, size), AddressKey::shortText);
  }
  for (const auto& [text, kind] : cases) {
    const AddressKey key = AddressKey::of(text, hash);
    EXPECT_EQ(key.kind(), kind) << text;
    // A long text's is kept by the table, whose own tests read it back.
    if (kind == AddressKey::longText) continue;
    EXPECT_EQ(key.text(), text);
  }
}

// A text is a dotted quad's number exactly when the dotted-quad reader
// takes it, with the same number: texts of digits and dots of every length
// up to a short text's, most nearly dotted quads, some not.
TEST(AddressKey, DottedQuadsAreWhatTheReaderTakes) {
  const KeyedHash hash = KeyedHash::random();
  std::mt19937 random(5);
  const std::string_view alphabet = "0123456789.";
  std::size_t quads = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      // Four numbers of up to three digits, sometimes with a byte changed.
      for (int field = 0; field < 4; ++field) {
        if (field > 0) text += '.';
        text += std::to_string(random() % (i % 4 == 0 ? 1000 : 256));
      }
      if (i % 8 == 0) text[random() % text.size()] = alphabet[random() % alphabet.size()];
      if (i % 16 == 2) text = "0" + text;
    } else {
      const std::size_t size = 1 + random() % 16;
      for (std::size_t k = 0; k < size; ++k) text += alphabet[random() % alphabet.size()];
    }
    if (text.size() > AddressKey::kShortTextLimit) continue;
    const AddressKey key = AddressKey::of(text, hash);
    const std::optional<std::uint32_t> expected = parseIpv4(text);
    ASSERT_EQ(key.kind() == AddressKey::ipv4, expected.has_value()) << text;
    if (!expected) continue;
    ++quads;
    EXPECT_EQ(key.low(), *expected) << text;
    EXPECT_EQ(key.text(), text);
  }
  EXPECT_GT(quads, 30000u);
}

// Texts in the usual form of an address, as servers write them, are looked
// up under the number that looking the text up takes; any other text is
// looked up as a text.
TEST(AddressKey, UsualAddressesAreLookedUpAsNumbers) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.2.3.4", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"01.2.3.4", false},
      {"1.2.3.4 ", false},
      {"::ffff:1.2.3.4", true},
      {"::ffff:102:304", false},
      {"::FFFF:1.2.3.4", false},
      {"2001:db8::1", true},
      {"2001:db8:0:0:0:0:0:1", false},
      {"2001:0db8::1", false},
      {"2001:DB8::1", false},
      {"2001:db8:0:1:1:1:1:1", true},
      {"2001:db8::1:1:1:1:1", false},  // a single zero group stays written
      // The longest run of zero groups is the one to shorten, the first of
      // equal ones.
      {"1:0:0:2::", true},
      {"1::2:0:0:0:0", false},
      {"1::2:0:0:0", true},
      {"1:0:0:0:2::", false},
      {"1:0:0:2::3", true},
      {"::", true},
      {"::1", true},
      {"::1.2.3.4", false},
      {"::102:304", true},
      {"2002:c000:204::1", true},  // 6to4: looked up as an IPv4 address
      {"fe80::1%eth0", false},
      {"-", false},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
  };
  for (const auto& [text, usual] : cases) {
    const std::optional<AddressNumber> number = AddressKey::usualAddress(text);
    EXPECT_EQ(number.has_value(), usual) << text;
    if (number) {
      EXPECT_EQ(number, classifyAddress(text)) << text;
    }
  }
}

// A key's number for the lookup and for the tally's order differ only for
// an IPv6 address that stands for an IPv4 one: looked up in the IPv4
// table, but kept among the IPv6 numbers of a tally.
TEST(AddressKey, LookupAndTallyNumbers) {
  const KeyedHash hash = KeyedHash::random();
  using Number = std::optional<AddressNumber>;
  const AddressFamily v4 = AddressFamily::ipv4;
  const AddressFamily v6 = AddressFamily::ipv6;
  const Uint128 mapped = Uint128{0xffff} << 32 | 0x01020304;
  const Uint128 doc = Uint128{0x20010db800000001} << 64 | 0x0001000100010001;
  struct Case {
    std::string text;
    Number lookup;
    Number tally;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", AddressNumber{v4, 0x01020304}, AddressNumber{v4, 0x01020304}},
      {"::ffff:1.2.3.4", AddressNumber{v4, 0x01020304}, AddressNumber{v6, mapped}},
      {"2002:c000:204::1", AddressNumber{v4, 0xc0000204},
       AddressNumber{v6, Uint128{0x2002c00002040000} << 64 | 1}},
      {"::1", AddressNumber{v6, 1}, AddressNumber{v6, 1}},
      {"2001:db8:0:1:1:1:1:1", AddressNumber{v6, doc}, AddressNumber{v6, doc}},  // kept as ipv6
      {"01.2.3.4", std::nullopt, std::nullopt},
      {"host", std::nullopt, std::nullopt},
      {"seventeen-bytes!!", std::nullopt, std::nullopt},
      {"2001:db8:0:0:0:0:0:1", std::nullopt, std::nullopt},  // not the usual form
  };
  for (const Case& c : cases) {
    const AddressKey key = AddressKey::of(c.text, hash);
    EXPECT_EQ(key.lookupNumber(), c.lookup) << c.text;
    EXPECT_EQ(key.tallyNumber(), c.tally) << c.text;
  }
}

// A key made from a number names its family in its kind and gives the
// number back.
TEST(AddressKey, OfNumber) {
  const Uint128 large = ~Uint128{0} - 5;
  const AddressKey ipv4 = AddressKey::ofNumber({AddressFamily::ipv4, 0xc0000201});
  EXPECT_EQ(ipv4.kind(), AddressKey::ipv4Number);
  EXPECT_EQ(ipv4.number(), 0xc0000201u);
  const AddressKey ipv6 = AddressKey::ofNumber({AddressFamily::ipv6, large});
  EXPECT_EQ(ipv6.kind(), AddressKey::ipv6Number);
  EXPECT_EQ(ipv6.number(), large);
  EXPECT_FALSE(ipv6.isText());
}

}  // namespace
}  // namespace geotally
