#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace geotally {

// Threads that never outlive their group. The destructor joins whatever
// join() has not, so an early return or an exception never leaves a joinable
// std::thread behind, whose destruction would end the process. An exception
// that escapes a task (std::bad_alloc, say) is kept for join() to rethrow on
// the joining thread, instead of ending the process.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { waitForAll(); }

  // Runs task on a new thread. Throws std::system_error, as std::thread
  // does, when the system will not start one; the threads started before run
  // on, and the group still joins them.
  template <typename Task>
  void start(Task task) {
    threads_.emplace_back([this, task = std::move(task)]() mutable {
      try {
        task();
      } catch (...) {
        keep(std::current_exception());
      }
    });
  }

  // Waits for every thread, then rethrows the first exception a task let out.
  void join() {
    waitForAll();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  std::size_t size() const { return threads_.size(); }

 private:
  void waitForAll() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  void keep(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::exception_ptr failure_;  // guarded by mutex_
};

}  // namespace geotally
