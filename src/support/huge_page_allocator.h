#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace geotally {

// An allocator for large arrays that grow as they fill, such as hash
// tables: blocks of 2 MiB and more are aligned so that the kernel may back
// them with huge pages, which spares most of the page faults of touching
// them the first time. Smaller blocks come from the ordinary heap.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePageSize) {
      return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    }
    const std::size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    void* memory = std::aligned_alloc(kHugePageSize, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    // Only a hint: without huge pages the memory works just the same.
    ::madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(memory);
  }

  void deallocate(T* memory, std::size_t count) {
    if (count * sizeof(T) < kHugePageSize) {
      ::operator delete(memory, std::align_val_t(alignof(T)));
    } else {
      std::free(memory);
    }
  }

  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

// A fixed array of `count` items from HugePageAllocator, left uninitialised,
// that gives its memory back when it goes.
template <typename T>
struct HugePageDeleter {
  std::size_t count;
  void operator()(T* items) const { HugePageAllocator<T>().deallocate(items, count); }
};
template <typename T>
using HugePageArray = std::unique_ptr<T[], HugePageDeleter<T>>;

template <typename T>
HugePageArray<T> makeHugePageArray(std::size_t count) {
  return HugePageArray<T>(HugePageAllocator<T>().allocate(count), HugePageDeleter<T>{count});
}

}  // namespace geotally
