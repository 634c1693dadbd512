#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "parser/log_stats.h"

namespace geotally {

// The figures of a country as the result record carries them: a field per
// figure, named by the country key followed by the figure's suffix. No
// suffix ends with another, so a name ends in at most one of them.
struct ResultField {
  std::string_view suffix;
  std::int64_t LogStats::*counter;
};
inline constexpr std::array<ResultField, 3> kResultFields = {{
    {"_traffic", &LogStats::Traffic},
    {"_visits", &LogStats::Visits},
    {"_unique", &LogStats::UniqueVisits},
}};

// Adds a result field's value to its counter. A value is the decimal text
// of an unsigned 64-bit total. A total beyond the signed range, or a text
// that is no such total, is left out (the counter keeps what it had) rather
// than shown negative; sums wrap around in two's complement.
void addResultValue(std::int64_t& counter, std::string_view value);

}  // namespace geotally
