#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace geotally {

// The name that messages give to standard input.
inline constexpr std::string_view kStandardInput = "standard input";

// Everything in the file at `path`. Errors read "open PATH: reason" or
// "read PATH: reason".
Result<std::string> readWholeFile(const std::string& path);

// Everything on standard input; "read standard input: reason" if it cannot.
Result<std::string> readStandardInput();

}  // namespace geotally
