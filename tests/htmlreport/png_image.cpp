#include "png_image.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace geotally::testing {

namespace {

std::uint32_t bigEndian32(const std::string& data, std::size_t at) {
  return (std::uint32_t(std::uint8_t(data[at])) << 24) |
         (std::uint32_t(std::uint8_t(data[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(data[at + 2])) << 8) |
         std::uint32_t(std::uint8_t(data[at + 3]));
}

bool inflateAll(const std::string& compressed, std::vector<std::uint8_t>& out,
                std::size_t expected) {
  out.resize(expected);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  return result == Z_STREAM_END && stream.avail_out == 0;
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a=10, b=20, c=12 the
// estimate is 18, the distances are 8, 2 and 6, and the result is 20.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

bool decodePng(const std::string& file, PngImage& image, std::string& error) {
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    error = "not a PNG file";
    return false;
  }
  std::string compressed;
  int channels = 0;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = bigEndian32(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (at + 12 + length > file.size()) break;
    const std::size_t body = at + 8;
    if (type == "IHDR") {
      image.width = static_cast<int>(bigEndian32(file, body));
      image.height = static_cast<int>(bigEndian32(file, body + 4));
      const int depth = std::uint8_t(file[body + 8]), colourType = std::uint8_t(file[body + 9]);
      const int interlace = std::uint8_t(file[body + 12]);
      if (depth != 8 || (colourType != 2 && colourType != 6) || interlace != 0) {
        error = "unsupported PNG layout: depth " + std::to_string(depth) + ", colour type " +
                std::to_string(colourType) + ", interlace " + std::to_string(interlace);
        return false;
      }
      channels = colourType == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      compressed += file.substr(body, length);
    }
    at += 12 + length;
  }
  if (channels == 0 || image.width <= 0 || image.height <= 0) {
    error = "no image header";
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
  std::vector<std::uint8_t> raw;
  if (!inflateAll(compressed, raw, (stride + 1) * image.height)) {
    error = "image data does not inflate to the image's size";
    return false;
  }
  // Undo each row's filter against the row above (zeros above the first).
  std::vector<std::uint8_t> previous(stride, 0), current(stride);
  image.pixels.clear();
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = raw.data() + y * (stride + 1);
    const int filter = row[0];
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= static_cast<std::size_t>(channels) ? current[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = paeth(a, b, c);
          break;
        default:
          error = "unknown row filter " + std::to_string(filter);
          return false;
      }
      current[i] = static_cast<std::uint8_t>(row[1 + i] + predicted);
    }
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = current.data() + static_cast<std::size_t>(x) * channels;
      image.pixels.push_back({p[0], p[1], p[2]});
    }
    std::swap(previous, current);
  }
  return true;
}

Rgb parseHexColour(const std::string& text) {
  const auto channel = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16));
  };
  // The offsets skip the leading '#': "#ff8000" gives 255, 128, 0.
  return {channel(1), channel(3), channel(5)};
}

std::string describe(const Rgb& colour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

}  // namespace geotally::testing
