#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace geotally {

// A fixed array of zero bytes straight from the kernel, given back to it
// whole when the array goes. Made for tables that grow by moving to a larger
// array: the old one leaves no hole in the heap behind, so the memory in use
// is what the live arrays hold, and arrays of 2 MiB and more may lie on huge
// pages. Pages never touched take no memory.
template <typename T>
class PageArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PageArray() = default;
  explicit PageArray(std::size_t count) : count_(count) {
    if (count == 0) return;
    items_ = static_cast<T*>(bytes() < hugePageSize ? map(bytes()) : mapHuge(bytes()));
  }
  PageArray(PageArray&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  PageArray& operator=(PageArray&& other) noexcept {
    if (this != &other) {
      release();
      items_ = std::exchange(other.items_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  ~PageArray() { release(); }

  std::size_t size() const { return count_; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  T& operator[](std::size_t index) { return items_[index]; }
  const T& operator[](std::size_t index) const { return items_[index]; }

 private:
  static constexpr std::size_t hugePageSize = std::size_t{2} << 20;

  std::size_t bytes() const { return count_ * sizeof(T); }

  // The pages are made at once, in one call, rather than one fault at a
  // time as they are first touched: every page of a table is touched soon,
  // and a fault costs many times what making the page in bulk does.
  static void* map(std::size_t size, int populate = MAP_POPULATE) {
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return memory;
  }
  // Starts the array on a huge-page boundary, where the kernel can back it
  // with huge pages: one page fault for 2 MiB instead of 512.
  static void* mapHuge(std::size_t size) {
    auto* const mapped = static_cast<char*>(map(size + hugePageSize, 0));
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    auto* const aligned = mapped + (hugePageSize - address % hugePageSize) % hugePageSize;
    if (aligned != mapped) ::munmap(mapped, static_cast<std::size_t>(aligned - mapped));
    const std::size_t after = static_cast<std::size_t>(mapped + size + hugePageSize - (aligned + size));
    if (after != 0) ::munmap(aligned + size, after);
    ::madvise(aligned, size, MADV_HUGEPAGE);  // only a hint
    ::madvise(aligned, size, MADV_POPULATE_WRITE);
    return aligned;
  }
  void release() {
    if (items_ != nullptr) ::munmap(items_, bytes());
    items_ = nullptr;
    count_ = 0;
  }

  T* items_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace geotally
