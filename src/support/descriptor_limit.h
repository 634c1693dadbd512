#pragma once

#include <cstddef>

namespace geotally {

// Raises this process's soft limit on open descriptors to its hard limit, so
// that a run over thousands of rotated logs, every one of them open at once,
// is not stopped by a low default soft limit. Where the call fails the limit
// stays as it was, and an open beyond it fails with "too many open files".
void raiseDescriptorLimit();

// How many more descriptors this process may open now: its soft limit less
// the descriptors open. Where either cannot be told, as if none were open.
std::size_t spareDescriptors();

}  // namespace geotally
