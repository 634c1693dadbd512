#pragma once

namespace geotally::html {

// How geotally-html ends.
inline constexpr int kExitSuccess = 0;  // the page was written
inline constexpr int kExitFailure = 1;  // bad input or a failed write; the message is on stderr
inline constexpr int kExitUsage = 2;    // the arguments make no sense; the usage is on stderr

}  // namespace geotally::html
