#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace geotally::makegeodb {

// Puts `bytes` at `path` by writing them to a new file beside it (same
// directory, a name of its own, the mode any new file gets) and renaming
// that over `path`. Whoever opens `path` finds the old file or the whole
// new one, never a part, even after a crash: the new file reaches the disk
// before the rename.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT wait while the new file is written. If
// one came meanwhile, the new file is removed instead of renamed, this
// returns "interrupted", and the signal is delivered as the call returns.
// On any failure the new file is removed and `path` is left as it was.
Status replaceFile(const std::string& path, std::string_view bytes);

}  // namespace geotally::makegeodb
