#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/error.h"

namespace geotally {

// Whether a header's bytes are all printable text (ASCII, its blanks and
// line ends, and well-formed UTF-8): a README, a CSV range list or a
// downloaded HTML page, never a database, whose header holds small binary
// numbers.
bool isTextHeader(std::string_view header);

// The refusal of a file whose header is text: "PATH is text, not an
// IP2Location BIN database (make-geodb builds one from range lists)".
Error textHeaderError(std::string_view path);

}  // namespace geotally
