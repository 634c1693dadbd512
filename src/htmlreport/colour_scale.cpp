#include "htmlreport/colour_scale.h"

#include <algorithm>
#include <array>
#include <limits>

namespace geotally::html {

namespace {

// Pale yellow to deep red-brown: lightness falls steadily along the ramp so
// that the order of the classes reads without the legend, and it stays
// distinguishable for the common colour-vision deficiencies.
constexpr std::array<std::string_view, kMaxClasses> kRamp = {
    "#fee8a6", "#fdc877", "#fca450", "#f47c3c", "#df5434", "#b72f35", "#7f1c33"};

// Round boundaries from 1 byte up to the largest 64-bit figure: every
// 1, 2, 5 x 10^k when `mantissas` is 3, else every 10^(k * decadeStep).
std::vector<std::int64_t> roundBoundaries(int mantissas, int decadeStep) {
  std::vector<std::int64_t> bounds;
  constexpr std::array<std::int64_t, 3> kMantissas = {1, 2, 5};
  std::int64_t power = 1;
  for (int decade = 0;; ++decade) {
    if (decade % decadeStep == 0) {
      for (int m = 0; m < mantissas; ++m) bounds.push_back(kMantissas[m] * power);
    }
    if (power > std::numeric_limits<std::int64_t>::max() / 10) break;
    power *= 10;
  }
  return bounds;
}

}  // namespace

int ColourScale::classOf(std::int64_t traffic) const {
  if (traffic <= 0 || lowerBounds.empty()) return -1;
  const auto above = std::upper_bound(lowerBounds.begin() + 1, lowerBounds.end(), traffic);
  return static_cast<int>(above - lowerBounds.begin()) - 1;
}

ColourScale makeColourScale(std::span<const std::int64_t> traffic) {
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = 0;
  for (std::int64_t figure : traffic) {
    if (figure <= 0) continue;
    low = std::min(low, figure);
    high = std::max(high, figure);
  }
  ColourScale scale;
  if (high == 0) return scale;

  // The finest round steps that give no more classes than there are colours.
  std::vector<std::int64_t> inner;
  for (int decadeStep = 0;; ++decadeStep) {
    const std::vector<std::int64_t> candidates =
        decadeStep == 0 ? roundBoundaries(3, 1) : roundBoundaries(1, decadeStep);
    inner.clear();
    for (std::int64_t bound : candidates) {
      // The end classes span at least a factor of two, so that a smallest
      // or largest figure just beside a round number gets no class of its own.
      if (bound / 2 >= low && bound <= high / 2 + high % 2) inner.push_back(bound);
    }
    if (inner.size() + 1 <= kMaxClasses) break;
  }
  scale.lowerBounds.push_back(low);
  scale.lowerBounds.insert(scale.lowerBounds.end(), inner.begin(), inner.end());

  // Few classes take colours spread over the whole ramp; a single class
  // takes one from its middle.
  const std::size_t classes = scale.lowerBounds.size();
  for (std::size_t i = 0; i < classes; ++i) {
    const std::size_t index = classes == 1
                                  ? kRamp.size() / 2
                                  : (i * (kRamp.size() - 1) + (classes - 1) / 2) / (classes - 1);
    scale.colours.push_back(kRamp[index]);
  }
  return scale;
}

}  // namespace geotally::html
