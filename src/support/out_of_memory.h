#pragma once

#include <expected>
#include <new>

#include "support/error.h"
#include "support/system_error.h"

namespace geotally {

// Runs work and gives what it gives; when an allocation fails inside it,
// gives what onOutOfMemory gives instead. The places where memory that ran
// out stops being an exception and becomes a value or a message.
template <typename Work, typename OnOutOfMemory>
auto catchOutOfMemory(Work&& work, OnOutOfMemory&& onOutOfMemory) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return onOutOfMemory();
  }
}

// The same for work that gives a Result: memory that runs out gives
// outOfMemoryError().
template <typename Work>
auto catchOutOfMemory(Work&& work) -> decltype(work()) {
  return catchOutOfMemory(work, [] { return std::unexpected(outOfMemoryError()); });
}

}  // namespace geotally
