#pragma once

#include <string>

namespace geotally {

// What "geotally --help" prints: the usage line, one line per option, the
// exit statuses and where to read more.
std::string helpText();

// What "geotally --version" prints: "geotally" and the version number.
std::string versionLine();

}  // namespace geotally
