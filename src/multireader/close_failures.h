#pragma once

#include <vector>

#include "support/error.h"

namespace geotally {

// The outcome of closing several readers: success when none failed, else one
// error (without a cause) "error closing readers: " followed by the failures'
// messages in the order given, joined by "; ".
Status closeOutcome(const std::vector<Error>& failures);

}  // namespace geotally
