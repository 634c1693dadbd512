#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace geotally::testing {

// What `write(file, args...)` writes to a stream, as a string.
template <typename Write, typename... Args>
std::string capturedOutput(Write write, Args&&... args) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  write(out, std::forward<Args>(args)...);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

}  // namespace geotally::testing
