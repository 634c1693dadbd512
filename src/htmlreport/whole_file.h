#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace geotally::html {

// The name that messages give to standard input and output.
inline constexpr std::string_view kStandardInput = "standard input";
inline constexpr std::string_view kStandardOutput = "standard output";

// Everything in the file at `path`, or on standard input when `path` is
// empty. Errors read "open PATH: reason" or "read PATH: reason".
Result<std::string> readWholeFile(const std::string& path);

// Writes all of `text` to a descriptor; "write NAME: reason" if it cannot.
Status writeAll(int fd, std::string_view name, std::string_view text);

}  // namespace geotally::html
