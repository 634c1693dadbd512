#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodb/country_walk.h"
#include "geodb/geo_database.h"
#include "parser/country_totals.h"
#include "tally/tally_entry.h"

namespace geotally {

// Adds entries in tally order to their countries' totals, looking each up
// once: numbers by walking along the database's rows, texts in batches.
// Gives what a lookup of each entry's text would.
class TallyResolver {
 public:
  explicit TallyResolver(const GeoDatabase& db);

  void add(const TallyEntry& entry);
  // The totals of everything added.
  CountryTotals& finish();

 private:
  void lookUpTexts();
  // Adds to the totals of the country that walk gave last.
  void addFrom(CountryWalk& walk, const Result<std::string>& country, const AddressTally& tally);

  const GeoDatabase& db_;
  CountryWalk ipv4_;
  CountryWalk ipv6_;
  // IPv6 texts of addresses looked up in the IPv4 table (mapped, 6to4,
  // Teredo); numbers in any order give the walk's right results.
  CountryWalk embeddedIpv4_;
  std::vector<std::string> texts_;
  std::vector<AddressTally> textTallies_;
  CountryTotals totals_;
  // The walk that gave the last country, and its totals (none for a failed
  // lookup): neighbouring addresses mostly share a country, found once.
  CountryWalk* lastWalk_ = nullptr;
  CountryTotals::Tally* lastTotals_ = nullptr;
};

}  // namespace geotally
