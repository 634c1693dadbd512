#pragma once

#include <optional>
#include <string_view>

#include "main/command_line.h"
#include "support/error.h"
#include "support/instant.h"

namespace geotally {

// The start time: the first "--date-from=" value read by parseStartTime,
// or, without that option, exactly 24 hours before now.
Result<Instant> getDateOption(OptionArguments options);

// The end of the window: the first "--date-to=" value, read as the start
// is; nothing without that option.
Result<std::optional<Instant>> getDateToOption(OptionArguments options);

// Reads "2006-01-02T15:04:05" with an optional fraction of a second after
// '.' or ',' (nine digits count) as UTC. The hour may have one digit. The
// message of a failure names the first field or separator that does not fit,
// or the text left over, or the field out of range.
Result<Instant> parseStartTime(std::string_view value);

}  // namespace geotally
