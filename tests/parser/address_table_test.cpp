#include "parser/address_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace geotally {
namespace {

using Tally = AddressCounts;

// Every kind of key: dotted quads, IPv6 in the usual form and in others,
// the same address in two texts, short and long texts that are no address,
// texts that differ only in their last byte.
std::string textNumber(int i) {
  char text[128];
  switch (i % 6) {
    case 0:
      std::snprintf(text, sizeof text, "192.0.%d.%d", i / 256 % 256, i % 256);
      break;
    case 1:
      std::snprintf(text, sizeof text, "::ffff:192.0.%d.%d", i / 256 % 256, i % 256);
      break;
    case 2:
      std::snprintf(text, sizeof text, "2001:db8::%x:%x", i >> 16, i & 0xffff);
      break;
    case 3:
      std::snprintf(text, sizeof text, "2001:DB8::%X", i);  // not the usual form
      break;
    case 4:
      std::snprintf(text, sizeof text, "h%d", i);
      break;
    default:
      std::snprintf(text, sizeof text, "a-long-host-name-%d-%.*s", i, i % 40,
                    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  }
  return text;
}

std::map<std::string, Tally> contents(AddressTable& table) {
  std::map<std::string, Tally> result;
  for (std::size_t p = 0; p < AddressTable::kPartitionCount; ++p) {
    const auto keep = [&](const auto& entry) {
      auto [at, added] = result.emplace(entry.text(), table.countsOf(p, entry));
      EXPECT_TRUE(added) << "text twice in the table: " << at->first;
    };
    const AddressTable::Taken taken = table.takeEntries(p);
    for (const AddressTable::Ipv4Entry& entry : taken.dottedQuads) keep(entry);
    for (const AddressTable::Entry& entry : taken.others) keep(entry);
  }
  return result;
}

TEST(AddressTable, KeepsEveryTextApartThroughGrowth) {
  AddressTable table;
  const std::size_t initialCapacity = table.capacity();
  std::map<std::string, Tally> expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600000; ++i) {
      const std::string text = textNumber(i);
      table.add(text, static_cast<std::uint64_t>(i) - 7);  // some wrap around
      expected[text].bytes += static_cast<std::uint64_t>(i) - 7;
      expected[text].requests += 1;
    }
  }
  // Enough texts that the partitions grew, once each on average.
  EXPECT_GE(table.capacity(), initialCapacity * 3 / 2);
  EXPECT_EQ(table.size(), expected.size());
  EXPECT_EQ(contents(table), expected);
}

// Counts too large for an entry are kept in full beside it and go on
// counting there, also after growth has moved the entry.
TEST(AddressTable, CountsTooLargeForAnEntryStayExact) {
  constexpr std::uint64_t big = std::uint64_t{1} << 35;  // more bytes than an entry holds
  struct Case {
    std::string text;
    std::vector<std::uint64_t> bytes;  // added in turn,
    std::uint64_t rounds;              // so many times
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", {big - 1, 1}, 1},                          // fills its room, then outgrows it
      {"10.0.0.2", {big}, 1},                                 // too large from the first request
      {"10.0.0.3", {~std::uint64_t{0}, 1}, 1},                // a negative count, then back to zero
      {"2001:db8:1:2:3:4:5:6", {std::uint64_t{1} << 63}, 1},  // wraps round in the end
      {"10.0.0.4", {3}, (std::uint64_t{1} << 20) + 2},        // more requests than it holds
      {"10.0.0.5", {big / 2}, 3},
  };
  AddressTable table;
  const std::size_t initialCapacity = table.capacity();
  std::map<std::string, Tally> expected;
  const auto add = [&](const std::string& text, std::uint64_t bytes) {
    table.add(text, bytes);
    expected[text].bytes += bytes;
    expected[text].requests += 1;
  };
  const auto addCases = [&] {
    for (const Case& c : cases) {
      for (std::uint64_t round = 0; round < c.rounds; ++round) {
        for (const std::uint64_t bytes : c.bytes) add(c.text, bytes);
      }
    }
  };
  addCases();
  for (int i = 0; i < 600000; ++i) add(textNumber(i), 1);
  EXPECT_GE(table.capacity(), initialCapacity * 3 / 2);
  addCases();
  EXPECT_EQ(contents(table), expected);
}

// Once tallying is over an entry of an address may hold its number in place
// of its key: its counts stay, kept in the entry or spilled. Dotted quads
// hold theirs from the start.
TEST(AddressTable, EntryThatHoldsItsNumberKeepsItsCounts) {
  constexpr std::uint64_t big = std::uint64_t{1} << 40;  // spills
  const std::map<std::string, Tally> tallies = {
      {"10.0.0.1", {7, 1}},        {"10.0.0.2", {big, 1}},
      {"::ffff:10.0.0.1", {8, 1}}, {"2001:db8:1:2:3:4:5:6", {9, 1}},
      {"2001:db8::1", {big, 1}},
  };
  AddressTable table;
  for (const auto& [text, tally] : tallies) table.add(text, tally.bytes);
  std::size_t seen = 0;
  for (std::size_t p = 0; p < AddressTable::kPartitionCount; ++p) {
    const AddressTable::Taken taken = table.takeEntries(p);
    for (const AddressTable::Ipv4Entry& entry : taken.dottedQuads) {
      const std::string text = entry.text();
      EXPECT_EQ(entry.number(), parseIpv4(text).value()) << text;
      EXPECT_EQ(table.countsOf(p, entry), tallies.at(text)) << text;
      ++seen;
    }
    for (AddressTable::Entry& entry : taken.others) {
      const std::string text = entry.text();
      const AddressNumber number = *entry.addressKey().tallyNumber();
      EXPECT_EQ(number.family, AddressFamily::ipv6) << text;
      entry.holdNumber(number);
      EXPECT_EQ(entry.kind(), AddressKey::ipv6Number) << text;
      EXPECT_EQ(entry.number(), number.number) << text;
      EXPECT_EQ(table.countsOf(p, entry), tallies.at(text)) << text;
      ++seen;
    }
  }
  EXPECT_EQ(seen, tallies.size());
}

// The hash takes a secret of its own for each table, so addresses crafted
// to share their slot under one secret scatter under another.
TEST(AddressTable, CollisionsCraftedForOneSecretScatterUnderAnother) {
  const KeyedHash known(KeyedHash::Secret{1, 3, 5, 7});
  EXPECT_NE(KeyedHash::random().secret(), KeyedHash::random().secret());
  EXPECT_NE(AddressTable().hash().secret(), AddressTable().hash().secret());

  // Addresses that all land in one partition and at the start of its slots
  // under the known secret.
  const AddressTable probe(known);
  std::vector<std::string> crafted;
  for (std::uint32_t i = 0; crafted.size() < 2000; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "10.%u.%u.%u", i >> 16 & 255, i >> 8 & 255, i & 255);
    const std::uint64_t hash = probe.addition(text, 0).hash;
    if (AddressTable::partitionOf(hash) == 0 && (hash << AddressTable::kPartitionBits) >> 58 == 0) {
      crafted.push_back(text);
    }
  }
  const auto probesFor = [&](AddressTable& table) {
    for (const std::string& text : crafted) table.add(text, 1);
    return table.probes();
  };
  AddressTable victim(known);
  AddressTable defended;
  const std::uint64_t victimProbes = probesFor(victim);
  const std::uint64_t defendedProbes = probesFor(defended);
  // Under the known secret each search runs through the ones before it.
  EXPECT_GT(victimProbes, crafted.size() * crafted.size() / 8);
  // Under a random one the searches stay short.
  EXPECT_LT(defendedProbes, crafted.size() * 4);
}

// Keys whose home is among the last slots of a partition fill them and go
// on from its first slot; each is found again.
TEST(AddressTable, SearchesGoOnFromTheFirstSlotAfterTheLast) {
  // Large odd words: a secret of small ones leaves a short key's hash small,
  // all of its homes among the first slots.
  const KeyedHash known(KeyedHash::Secret{0x9e3779b97f4a7c15, 0xbf58476d1ce4e5b9,
                                          0x94d049bb133111eb, 0x2545f4914f6cdd1d});
  AddressTable table(known);
  std::map<std::string, Tally> expected;
  for (std::uint32_t i = 0; expected.size() < 1000; ++i) {
    const std::string text = "10." + std::to_string(i >> 16 & 255) + "." +
                             std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
    const std::uint64_t hash = table.addition(text, 0).hash;
    if (AddressTable::partitionOf(hash) == 0 &&
        (hash << AddressTable::kPartitionBits) >> 58 == 63) {
      expected[text] = Tally{2, 2};
    }
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, tally] : expected) table.add(text, 1);
  }
  EXPECT_EQ(contents(table), expected);
}

}  // namespace
}  // namespace geotally
