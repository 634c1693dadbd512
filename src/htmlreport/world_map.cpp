/*
 * Gives access to map tables compiled in from an included data file. The lookup is a binary
 * search, so it works only while the table is sorted by code.
 */
#include "htmlreport/world_map.h"

#include <algorithm>

namespace geotally::html {

namespace {

#include "htmlreport/world_map_data.inc"

}  // namespace

int worldMapWidth() { return kWorldMapWidth; }
int worldMapHeight() { return kWorldMapHeight; }
std::string_view worldMapSphere() { return kWorldMapSphere; }
std::span<const WorldMapCountry> worldMapCountries() { return kWorldMapCountries; }

const WorldMapCountry* findCountry(std::string_view code) {
  const std::span<const WorldMapCountry> countries = worldMapCountries();
  const auto found = std::ranges::lower_bound(countries, code, {}, &WorldMapCountry::code);
  // The search yields the first code not below the wanted one, which may be another country's,
  // hence the equality test.
  return found != countries.end() && found->code == code ? &*found : nullptr;
}

}  // namespace geotally::html
