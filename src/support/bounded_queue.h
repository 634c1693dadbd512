#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace geotally {

// A first-in first-out queue between threads with a fixed capacity (at least
// 1). A put waits while the queue is full; a take waits while it is empty and
// open. After close, the elements already in it are still taken in order and a
// take from the closed, empty queue returns nullopt at once.
//
// The slots are made once, up front: a put never allocates, so it cannot
// fail for want of memory, not even from a destructor that hands an element
// back.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Returns false, dropping the element, when the queue has been closed.
  bool put(T element) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return closed_ || count_ < slots_.size(); });
    if (closed_) return false;
    slots_[(first_ + count_) % slots_.size()].emplace(std::move(element));
    ++count_;
    notEmpty_.notify_one();
    return true;
  }

  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || count_ > 0; });
    if (count_ == 0) return std::nullopt;
    return takeLocked();
  }

  // Takes the oldest element if there is one, without waiting; nullopt when
  // the queue is empty, closed or not.
  std::optional<T> tryTake() {
    std::unique_lock lock(mutex_);
    if (count_ == 0) return std::nullopt;
    return takeLocked();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  std::size_t capacity() const { return slots_.size(); }

 private:
  std::optional<T> takeLocked() {
    std::optional<T> element = std::move(slots_[first_]);
    slots_[first_].reset();
    first_ = (first_ + 1) % slots_.size();
    --count_;
    notFull_.notify_one();
    return element;
  }

  mutable std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::vector<std::optional<T>> slots_;
  std::size_t first_ = 0;  // the oldest element's slot
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace geotally
