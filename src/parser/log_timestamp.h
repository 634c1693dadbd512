#pragma once

#include <optional>
#include <string_view>

#include "support/instant.h"

namespace geotally {

// Reads an access-log timestamp such as "10/Oct/2000:13:55:36 -0700" (month
// name in any letter case, hour of one or two digits, optional fraction of a
// second after '.' or ',' of which nine digits count, one or more blanks
// before the offset) into the instant it names. Nothing may stand before or
// after it. Called for most log lines, so it allocates nothing.
std::optional<Instant> parseLogTimestamp(std::string_view text);

}  // namespace geotally
