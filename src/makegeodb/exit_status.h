#pragma once

namespace geotally::makegeodb {

// How make-geodb ends: nothing is written unless it succeeds.
inline constexpr int kExitSuccess = 0;  // the database, the help or the version was written
inline constexpr int kExitFailure = 1;  // an error or the usage was printed instead

}  // namespace geotally::makegeodb
