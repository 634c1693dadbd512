#pragma once

#include <string>

#include "parser/log_stats.h"
#include "support/error.h"

namespace geotally {

// The statistics as one indented JSON object: countries in the unsigned byte
// order of their keys, members Traffic, Visits, UniqueVisits in that order,
// two blanks per level, no line feed after the closing brace; "{}" when
// empty. Keys of any bytes become valid UTF-8 JSON strings.
Result<std::string> RenderReport(const StatsMap& stats);

}  // namespace geotally
