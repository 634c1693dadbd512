#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "support/error.h"

namespace geotally {

// Reads the whole of text as a signed 64-bit integer whose base follows from
// the text itself: an optional sign, then 0b, 0o or 0x (either case) for
// bases 2, 8 and 16, a leading 0 for base 8, and base 10 otherwise.
// Underscores may separate digits, or a base prefix from the first digit.
//
// Fails with `parsing "TEXT": invalid syntax` when text is not such a number
// and with `parsing "TEXT": value out of range` when it is one that does not
// fit in 64 bits.
Result<std::int64_t> parseInteger(std::string_view text);

enum class IntegerFailure { syntax, range };

// The same reading without building a message, for callers that only need
// to know whether text is a number: it allocates nothing, also when it fails.
std::expected<std::int64_t, IntegerFailure> readInteger(std::string_view text);

}  // namespace geotally
