#include "lookup_model.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace geotally::testing {

namespace {

const ExpectedRange* narrowestHolding(std::span<const ExpectedRange> ranges, AddressFamily family,
                                      Uint128 number) {
  const ExpectedRange* best = nullptr;
  for (const ExpectedRange& range : ranges) {
    if (range.family != family || number < range.first || number > range.last) continue;
    if (best == nullptr || range.last - range.first < best->last - best->first) best = &range;
  }
  return best;
}

Uint128 maximumOf(AddressFamily family) {
  return family == AddressFamily::ipv4 ? 0xffffffffu : ~Uint128{0};
}

void expectLookup(const GeoDatabase& database, std::span<const ExpectedRange> ranges,
                  AddressFamily family, Uint128 number) {
  const std::string text = addressText(family, number);
  const std::optional<AddressNumber> classified = classifyAddress(text);
  ASSERT_TRUE(classified.has_value()) << text;
  // IPv6 addresses of the mapped kinds are looked up in the IPv4 table.
  if (classified->family != family) return;
  // The highest address is looked up as the one below it.
  const Uint128 searched = number == maximumOf(family) ? number - 1 : number;
  const ExpectedRange* owner = narrowestHolding(ranges, family, searched);
  const Result<GeoRecord> record = database.LookupAll(text);
  ASSERT_TRUE(record.has_value()) << text << ": " << record.error().message();
  EXPECT_EQ(record->countryShort, owner ? owner->code : "-") << text;
  EXPECT_EQ(record->countryLong, owner ? owner->name : "-") << text;
}

}  // namespace

std::string addressText(AddressFamily family, Uint128 number) {
  char text[64];
  if (family == AddressFamily::ipv4) {
    const auto value = static_cast<std::uint32_t>(number);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", value >> 24, value >> 16 & 255,
                  value >> 8 & 255, value & 255);
    return text;
  }
  std::string result;
  // Groups go out highest first without zero padding or "::", so 20 becomes 0:0:0:0:0:0:0:14.
  for (int group = 7; group >= 0; --group) {
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(number >> (16 * group) & 0xffff));
    result += text;
    if (group > 0) result += ':';
  }
  return result;
}

void expectLookupsMatch(const GeoDatabase& database, std::span<const ExpectedRange> ranges) {
  for (const ExpectedRange& range : ranges) {
    const Uint128 maximum = maximumOf(range.family);
    expectLookup(database, ranges, range.family, range.first);
    expectLookup(database, ranges, range.family, range.last);
    // Halving the distance avoids first + last, which can overflow 128 bits near the top of IPv6.
    expectLookup(database, ranges, range.family, range.first + (range.last - range.first) / 2);
    // The two guards keep 0 - 1 from wrapping and maximum + 1 from leaving the family.
    if (range.first > 0) expectLookup(database, ranges, range.family, range.first - 1);
    if (range.last < maximum) expectLookup(database, ranges, range.family, range.last + 1);
  }
}

OpenedDatabase::OpenedDatabase(const makegeodb::Database& database)
    : directory_(std::make_unique<TempDir>()) {
  const Result<std::string> bytes = makegeodb::encodeDatabase(database);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  // Returning here leaves database_ null, which get() passes on, so callers must check it before
  // use.
  if (!bytes) return;
  open(directory_->write("countries.bin", *bytes));
}

// directory_ stays null here: the file belongs to the caller.
OpenedDatabase::OpenedDatabase(const std::string& path) { open(path); }

void OpenedDatabase::open(const std::string& path) {
  Result<std::unique_ptr<GeoDatabase>> opened = OpenGeoDatabase(path);
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
  if (opened) database_ = std::move(*opened);
}

}  // namespace geotally::testing
