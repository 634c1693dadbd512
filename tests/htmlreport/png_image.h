#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace geotally::testing {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// An 8-bit RGB or RGBA PNG without interlacing, as a browser's screenshot
// writes it, decoded to its colours (alpha dropped).
struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row by row from the top left
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The decoded image, or an explanation of what is not supported or wrong.
bool decodePng(const std::string& file, PngImage& image, std::string& error);

// "#rrggbb" as a colour.
Rgb parseHexColour(const std::string& text);

std::string describe(const Rgb& colour);

}  // namespace geotally::testing
