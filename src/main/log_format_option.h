#pragma once

#include <optional>

#include "main/command_line.h"
#include "parser/log_reading.h"
#include "support/error.h"

namespace geotally {

// How the logs are to be read, from --log-format= (the first counts),
// --real-ip-from= (repeatable; "@FILE" names a file of blocks, one a line)
// and --real-ip-header= (the first counts). Nothing when none of them is
// given: the combined layout, with no proxies. Errors read
// "error parsing --OPTION: CAUSE".
Result<std::optional<LogReading>> getLogReading(OptionArguments options);

}  // namespace geotally
