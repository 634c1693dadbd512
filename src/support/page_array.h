#pragma once

#include <sys/mman.h>

#include <cstddef>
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
    void* memory = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    if (bytes() >= hugePageSize) ::madvise(memory, bytes(), MADV_HUGEPAGE);  // only a hint
    items_ = static_cast<T*>(memory);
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
  void release() {
    if (items_ != nullptr) ::munmap(items_, bytes());
    items_ = nullptr;
    count_ = 0;
  }

  T* items_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace geotally
