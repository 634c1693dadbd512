#include "parser/address_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace geotally {
namespace {

// Texts short enough for their entry and longer ones, the empty one, and
// texts that differ only in their last byte.
std::string textNumber(int i) {
  std::string text = "192.0.";
  text += std::to_string(i / 256);
  text += '.';
  text += std::to_string(i % 256);
  if (i % 7 == 0) text.append(static_cast<std::size_t>(i % 50), 'x');
  if (i == 0) text.clear();
  return text;
}

std::map<std::string, AddressTally> contents(const AddressTable& table) {
  std::map<std::string, AddressTally> result;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const AddressTable::Entry& entry = table.entry(i);
    auto [at, added] = result.emplace(std::string(table.textOf(entry)), entry.tally);
    EXPECT_TRUE(added) << "text twice in the table: " << at->first;
  }
  return result;
}

TEST(AddressTable, KeepsEveryTextApartThroughGrowth) {
  AddressTable table;
  std::map<std::string, AddressTally> expected;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20000; ++i) {
      const std::string text = textNumber(i);
      AddressTally& tally = table.tallyOf(text);
      tally.bytes += static_cast<std::uint64_t>(i);
      tally.requests += 1;
      expected[text].bytes += static_cast<std::uint64_t>(i);
      expected[text].requests += 1;
    }
  }
  const auto actual = contents(table);
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [text, tally] : expected) {
    ASSERT_EQ(actual.count(text), 1u) << text;
    EXPECT_EQ(actual.at(text).bytes, tally.bytes) << text;
    EXPECT_EQ(actual.at(text).requests, tally.requests) << text;
  }
}

TEST(AddressTable, AddAllSumsMatchingTexts) {
  AddressTable first;
  AddressTable second;
  first.tallyOf("1.2.3.4") = {10, 1};
  first.tallyOf("::ffff:1.2.3.4") = {5, 1};
  second.tallyOf("1.2.3.4") = {~std::uint64_t{0}, 2};  // wraps around
  second.tallyOf(std::string(100, 'a')) = {7, 3};
  first.addAll(second);
  const auto merged = contents(first);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.at("1.2.3.4").bytes, 9u);
  EXPECT_EQ(merged.at("1.2.3.4").requests, 3u);
  EXPECT_EQ(merged.at("::ffff:1.2.3.4").requests, 1u);
  EXPECT_EQ(merged.at(std::string(100, 'a')).bytes, 7u);
}

}  // namespace
}  // namespace geotally
