#pragma once

#include <span>
#include <string_view>

namespace geotally::html {

// A country or territory as the map knows it. Outlines come from 1:110m
// data, so small territories have no path; most of them have a point
// where a marker can show them instead.
struct WorldMapCountry {
  std::string_view code;  // two upper-case letters
  std::string_view name;  // English short name
  int markerX = -1;       // in map units; -1 when there is no marker point
  int markerY = -1;
  std::string_view path;  // SVG path data in map units, or empty

  bool hasMarker() const { return markerX >= 0; }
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
