#pragma once

#include <cstddef>

namespace geotally::testing {

// Counts the bytes that operator new hands out between start and stop. The
// test program that links this replaces the global operator new and delete.
void startCountingAllocations();
// The bytes allocated since the start, freed or not.
std::size_t stopCountingAllocations();

}  // namespace geotally::testing
