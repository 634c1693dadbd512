#include "parser/address_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace geotally {
namespace {

// Texts of one address value in different forms are different keys, and
// every key gives back its text exactly.
TEST(AddressKey, KeepsTheText) {
  const KeyedHash hash = KeyedHash::random();
  std::vector<std::pair<std::string, AddressKey::Kind>> cases = {
      {"1.2.3.4", AddressKey::shortText},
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
      EXPECT_EQ(number, ClassifyAddress(text)) << text;
    }
  }
}

}  // namespace
}  // namespace geotally
