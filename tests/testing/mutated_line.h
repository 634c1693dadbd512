#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace geotally::testing {

// line with `edits` of its bytes replaced, inserted or deleted, each new
// byte taken from alphabet: a well-formed line mutated a little sits near
// a boundary of what matches.
inline std::string mutatedLine(std::string line, std::string_view alphabet, int edits,
                               std::mt19937& random) {
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = random() % (line.size() + 1);
    const char c = alphabet[random() % alphabet.size()];
    switch (random() % 3) {
      case 0:
        if (at < line.size()) line[at] = c;
        break;
      case 1:
        line.insert(at, 1, c);
        break;
      default:
        if (at < line.size()) line.erase(at, 1);
        break;
    }
  }
  return line;
}

}  // namespace geotally::testing
