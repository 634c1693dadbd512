#pragma once

#include <span>
#include <string_view>

namespace geotally::html {

// A country or territory as the map knows it. Outlines come from 1:110m
// data, so small territories have a name but no path.
struct WorldMapCountry {
  std::string_view code;  // two upper-case letters
  std::string_view name;  // English short name
  std::string_view path;  // SVG path data in map units, or empty
};

// The map's size in its own units; paths are drawn in [0, width] x [0, height].
int worldMapWidth();
int worldMapHeight();

// The outline of the whole globe, to draw the sea.
std::string_view worldMapSphere();

// Every known code, sorted by code.
std::span<const WorldMapCountry> worldMapCountries();

// The country of a two-letter code, or nullptr if the code is unknown.
const WorldMapCountry* findCountry(std::string_view code);

}  // namespace geotally::html
