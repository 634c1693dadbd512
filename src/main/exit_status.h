#pragma once

namespace geotally {

// How a run ended, for the scripts and scheduled jobs that start geotally.
inline constexpr int kExitSuccess = 0;  // the report was printed, or the help or version asked for
inline constexpr int kExitFailure = 1;  // an error message was printed instead
inline constexpr int kExitUsage = 2;    // too few arguments: the usage line was printed

}  // namespace geotally
