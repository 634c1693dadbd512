#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "support/address_space.h"

namespace geotally {

// An array of zero bytes straight from the kernel, given back to it whole
// when the array goes. Made for tables that grow: the array grows where its
// pages are, keeping them in place, and leaves no hole in the heap behind.
//
// Keeping pages in place matters more than it seems. The first write to a
// fresh page costs a fault, and in a virtual machine often an exit to the
// hypervisor as well: several microseconds, more than copying the page. A
// page that moves to another address (a copy to a larger array, or even a
// move of the mapping) costs that again. So the array reserves address space
// for growing many times over, and grows into it; only an array that
// outgrows its reservation moves, to one four times as large.
//
// The reservation is address space only, made usable page by page as the
// array grows: the pages the array does not use take no memory.
template <typename T>
class PageArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PageArray() = default;
  explicit PageArray(std::size_t count) { grow(count); }
  PageArray(PageArray&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        count_(std::exchange(other.count_, 0)),
        usable_(std::exchange(other.usable_, 0)),
        reserved_(std::exchange(other.reserved_, 0)) {}
  PageArray& operator=(PageArray&& other) noexcept {
    if (this != &other) {
      release();
      items_ = std::exchange(other.items_, nullptr);
      count_ = std::exchange(other.count_, 0);
      usable_ = std::exchange(other.usable_, 0);
      reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
  }
  ~PageArray() { release(); }

  // Makes the array count items long (no shorter than now), keeping its
  // items; the new ones are zero. Throws std::bad_alloc when the memory is
  // not there.
  void grow(std::size_t count) {
    if (count <= count_) return;
    if (count > SIZE_MAX / sizeof(T) - pageSize()) throw std::bad_alloc();
    const std::size_t needed = roundUp(count * sizeof(T), pageSize());
    if (needed > reserved_) moveToReservation(needed);
    char* const added = base() + usable_;
    if (needed > usable_) {
      if (::mprotect(added, needed - usable_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
      // The pages are made at once rather than one fault at a time: every
      // page of a table is touched soon. Only a hint; faults make them
      // otherwise.
      ::madvise(added, needed - usable_, MADV_POPULATE_WRITE);
      usable_ = needed;
    }
    count_ = count;
  }

  std::size_t size() const { return count_; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  T& operator[](std::size_t index) { return items_[index]; }
  const T& operator[](std::size_t index) const { return items_[index]; }

 private:
  static constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
  // Room for growing at least this many times over, and no less than this
  // much address space: neither costs memory.
  static constexpr std::size_t kRoomFactor = 4;
  static constexpr std::size_t kSmallestReservation = std::size_t{64} << 20;

  static std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
  }
  static std::size_t roundUp(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit * unit;
  }
  char* base() { return reinterpret_cast<char*>(items_); }

  // Moves the usable pages to a new reservation with room for needed bytes
  // and more, and gives the old one back.
  void moveToReservation(std::size_t needed) {
    const std::size_t size = geotally::addressSpaceLimited() || needed > SIZE_MAX / kRoomFactor
                                 ? needed
                                 : std::max(needed * kRoomFactor, kSmallestReservation);
    char* const reservation = reserve(size);
    if (reservation == nullptr) throw std::bad_alloc();
    if (usable_ != 0 && ::mremap(items_, usable_, usable_, MREMAP_MAYMOVE | MREMAP_FIXED,
                                 reservation) == MAP_FAILED) {
      ::munmap(reservation, size);
      throw std::bad_alloc();
    }
    if (items_ != nullptr && reserved_ > usable_) ::munmap(base() + usable_, reserved_ - usable_);
    items_ = reinterpret_cast<T*>(reservation);
    reserved_ = size;
  }

  // size bytes of address space, not usable yet, starting on a huge-page
  // boundary when they are that large, where the kernel can back them with
  // huge pages: one fault for 2 MiB instead of 512. nullptr when refused.
  static char* reserve(std::size_t size) {
    const std::size_t slack = size >= kHugePageSize ? kHugePageSize : 0;
    if (size > SIZE_MAX - slack) return nullptr;
    void* const mapped = ::mmap(nullptr, size + slack, PROT_NONE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* const start = static_cast<char*>(mapped);
    if (slack == 0) return start;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    char* const aligned = start + (kHugePageSize - address % kHugePageSize) % kHugePageSize;
    if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
    const std::size_t after = static_cast<std::size_t>(start + size + slack - (aligned + size));
    if (after != 0) ::munmap(aligned + size, after);
    ::madvise(aligned, size, MADV_HUGEPAGE);  // only a hint
    return aligned;
  }

  void release() {
    if (items_ != nullptr) ::munmap(items_, reserved_);
    items_ = nullptr;
    count_ = usable_ = reserved_ = 0;
  }

  T* items_ = nullptr;
  std::size_t count_ = 0;
  std::size_t usable_ = 0;    // bytes at the start of the reservation made usable
  std::size_t reserved_ = 0;  // bytes of address space reserved
};

}  // namespace geotally
