#pragma once

#include <optional>
#include <string_view>

namespace geotally::html {

// geotally prints its error messages and its usage line on standard output,
// where a report would be, so a failed run piped into geotally-html hands
// it one of them. This is that line, without its line end, when `text` is
// a single line that starts as those do ("error ", "error:", "cannot " or
// "Usage: geotally "); nothing otherwise.
std::optional<std::string_view> geotallyMessageIn(std::string_view text);

}  // namespace geotally::html
