#pragma once

#include <string>

#include "support/instant.h"

namespace geotally {

// The instant as UTC text of the form the date options read,
// "2006-01-02T15:04:05"; the fraction of a second is dropped.
std::string instantText(Instant instant);

}  // namespace geotally
