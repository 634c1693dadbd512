#pragma once

#include <string>

#include "support/error.h"

namespace geotally::binwriter {

// The whole contents of the file at `path`; "open PATH: ..." or "read PATH:
// ..." on failure.
Result<std::string> ReadInputFile(const std::string& path);

}  // namespace geotally::binwriter
