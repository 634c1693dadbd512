#pragma once

#include <string>
#include <vector>

namespace geotally::html {

// How geotally-html ends.
inline constexpr int kExitSuccess = 0;  // the page was written
inline constexpr int kExitFailure = 1;  // bad input or a failed write; the message is on stderr
inline constexpr int kExitUsage = 2;    // the arguments make no sense; the usage is on stderr

// One run: reads the report named in `arguments` (those after the program
// name), writes the page to standard output, messages to standard error.
int runGeotallyHtml(const std::vector<std::string>& arguments);

}  // namespace geotally::html
