#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace geotally::html {

// Puts the page at `path` through a new file in the same directory that is
// renamed over it once it is whole and on the disk, so that a reader (or a
// web server) finds the old page or the whole new one, never a part. On any
// failure the new file is removed and `path` is left as it was. Messages
// read "open TEMP: ...", "write TEMP: ..." or "rename TEMP to PATH: ...".
Status replacePageFile(const std::string& path, std::string_view page);

}  // namespace geotally::html
