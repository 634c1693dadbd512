#pragma once

#include <optional>

#include "main/command_line.h"
#include "parser/log_reading.h"
#include "support/error.h"

namespace geotally {

// How the logs are to be read, from --log-format= (the first counts),
// --real-ip-from= (repeatable; "@FILE" names a file of blocks, one a line),
// --real-ip-header= (the first counts), and what is left out:
// --exclude-address= (as --real-ip-from=) and --exclude-crawlers, which
// takes a layout with a user agent. Nothing when none of them is given:
// the combined layout, with no proxies, leaving nothing out. Errors read
// "error parsing --OPTION: CAUSE".
Result<std::optional<LogReading>> getLogReading(OptionArguments options);

}  // namespace geotally
