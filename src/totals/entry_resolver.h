#pragma once

#include <string>
#include <vector>

#include "geodb/country_walk.h"
#include "geodb/geo_database.h"
#include "tally/tally_entry.h"
#include "totals/country_totals.h"

namespace geotally {

// Adds entries to their countries' totals, looking each up once: numbers by
// walking along the database's rows, texts in batches. Fastest with entries
// in key order, where the walk moves on a little at a time; right in any
// order. Gives what a lookup of each entry's text would.
class EntryResolver {
 public:
  explicit EntryResolver(const GeoDatabase& db);

  // The entry's address counts as a returning visitor's when visitor says
  // so, and as a new one's otherwise.
  void add(const TallyEntry& entry, Visitor visitor = Visitor::newcomer);
  // Counts requests that the run left out of its sources.
  void leaveOut(std::uint64_t requests) { totals_.requestsLeftOut += requests; }
  // The totals of everything added.
  CountryTotals& finish();

 private:
  struct Counted {
    std::uint64_t bytes;
    std::uint64_t requests;
    Visitor visitor;
  };
  void lookUpTexts();
  // Adds to the totals of the country that walk gave last.
  void addFrom(CountryWalk& walk, const Result<std::string>& country, const Counted& counted);

  const GeoDatabase& db_;
  CountryWalk ipv4_;
  CountryWalk ipv6_;
  // IPv6 texts of addresses looked up in the IPv4 table (mapped, 6to4,
  // Teredo); numbers in any order give the walk's right results.
  CountryWalk embeddedIpv4_;
  std::vector<std::string> texts_;
  std::vector<Counted> textCounts_;
  CountryTotals totals_;
  // The walk that gave the last country, and its figures (none for a
  // failed lookup): neighbouring addresses mostly share a country, found
  // once.
  CountryWalk* lastWalk_ = nullptr;
  CountryTotals::Figures* lastFigures_ = nullptr;
};

}  // namespace geotally
