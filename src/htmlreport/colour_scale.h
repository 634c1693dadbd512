#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace geotally::html {

// The classes that shade the map. Traffic is heavy-tailed, a few countries
// carrying most of it, so the classes step on a logarithmic scale, from
// round numbers (1, 2, 5 times a power of ten, or whole powers of ten when
// the range is wide) so that the legend reads plainly. The lowest class
// starts at the smallest figure and the highest ends at the largest, each
// spanning at least a factor of two.
struct ColourScale {
  // Class i holds traffic from lowerBounds[i] up to, not including,
  // lowerBounds[i + 1]; the last class has no upper end. lowerBounds[0] is
  // the smallest traffic shaded. Empty when nothing has traffic.
  std::vector<std::int64_t> lowerBounds;
  // One fill colour per class, "#rrggbb", light to dark.
  std::vector<std::string_view> colours;

  // The class of a traffic figure, or -1 for no traffic (zero or less).
  int classOf(std::int64_t traffic) const;
};

inline constexpr int kMaxClasses = 7;

// For no traffic; apart from every class colour.
inline constexpr std::string_view kNoTrafficColour = "#d9dde2";

// A scale that spans the positive figures among `traffic`.
ColourScale makeColourScale(std::span<const std::int64_t> traffic);

}  // namespace geotally::html
