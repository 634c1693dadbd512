#pragma once

#include <bit>
#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#include "support/huge_page_allocator.h"

namespace geotally {

// An array that only grows at its end, in chunks that double in size. Its
// items never move: growing it copies nothing, and each page of memory it
// takes is touched once, where a vector touches about twice as much memory
// and copies everything at each doubling. Item i lives in chunk
// bit_width(i / firstChunk); the chunks of 2 MiB and more lie on huge pages.
template <typename T, std::size_t firstChunk = 1024>
class ChunkedArray {
  static_assert(std::has_single_bit(firstChunk));
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t index) { return chunks_[chunkOf(index)][index - chunkStart(index)]; }
  const T& operator[](std::size_t index) const {
    return chunks_[chunkOf(index)][index - chunkStart(index)];
  }
  T& back() { return (*this)[size_ - 1]; }

  // Appends a value-initialised item.
  T& emplace_back() {
    if (size_ == capacity_) addChunk();
    T* item = &(*this)[size_];
    ++size_;
    return *new (item) T();
  }

 private:
  static std::size_t chunkOf(std::size_t index) { return std::bit_width(index / firstChunk); }
  static std::size_t chunkStart(std::size_t index) {
    return std::bit_floor(index / firstChunk) * firstChunk;
  }

  // Chunk 0 holds firstChunk items and every later one as many as all
  // before it, so that the capacity doubles.
  void addChunk() {
    const std::size_t count = chunks_.empty() ? firstChunk : capacity_;
    chunks_.push_back(makeHugePageArray<T>(count));
    capacity_ += count;
  }

  std::vector<HugePageArray<T>> chunks_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace geotally
