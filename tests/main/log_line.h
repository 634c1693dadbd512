#pragma once

#include <string>
#include <string_view>

namespace geotally::testing {

// One access-log line in the combined layout.
inline std::string logLine(std::string_view address, std::string_view bytes,
                           std::string_view time = "12/Nov/2026:08:00:00 +0100") {
  return std::string(address) + " - - [" + std::string(time) + "] \"GET / HTTP/1.1\" 200 " +
         std::string(bytes) + " \"-\" \"agent\"\n";
}

}  // namespace geotally::testing
