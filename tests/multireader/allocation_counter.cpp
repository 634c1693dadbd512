#include "multireader/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> countedBytes{0};

}  // namespace

// In a file of their own, so that no new expression is inlined next to the
// free() below, which would make the compiler warn of a mismatch.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed))
    countedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace geotally::testing {

void startCountingAllocations() {
  countedBytes = 0;
  counting = true;
}

std::size_t stopCountingAllocations() {
  counting = false;
  return countedBytes;
}

}  // namespace geotally::testing
