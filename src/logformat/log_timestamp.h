#pragma once

#include <optional>
#include <string_view>

#include "logformat/field_roles.h"
#include "support/instant.h"

namespace geotally {

// Reads an access-log timestamp such as "10/Oct/2000:13:55:36 -0700" (month
// name in any letter case, hour of one or two digits, optional fraction of a
// second after '.' or ',' of which nine digits count, one or more blanks
// before the offset) into the instant it names. Nothing may stand before or
// after it. Called for most log lines, so it allocates nothing.
std::optional<Instant> parseLogTimestamp(std::string_view text);

// ISO 8601 as servers write it: "2000-10-10T13:55:36-07:00", with 'T' or a
// blank between date and time, an optional fraction of a second, and "Z" or
// an offset with or without its colon.
std::optional<Instant> parseIsoTimestamp(std::string_view text);

enum class EpochUnit { seconds, milliseconds, microseconds };

// A count of units since 1970-01-01T00:00:00Z in plain digits; seconds may
// have a fraction ("1700000000.123").
std::optional<Instant> parseEpochTimestamp(std::string_view text, EpochUnit unit);

// The timestamp text of a record whose layout writes times in form.
std::optional<Instant> parseTimestamp(TimeForm form, std::string_view text);

// The instant of text when it is an earlier timestamp text, read as
// earlier, with only its two digits of seconds changed: neighbouring log
// lines mostly share all but those, and shifting the earlier instant costs
// less than reading the text again. Nothing when text differs anywhere
// else, or its seconds are not 00 to 59.
std::optional<Instant> shiftedSeconds(TimeForm form, std::string_view earlierText, Instant earlier,
                                      std::string_view text);

}  // namespace geotally
