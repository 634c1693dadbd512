#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace geotally {

// Threads that never outlive their group. The destructor joins whatever
// join() has not, so an early return or an exception never leaves a joinable
// std::thread behind, whose destruction would end the process. An exception
// that escapes a task (std::bad_alloc, say) is kept for join() to rethrow on
// the joining thread, instead of ending the process.
//
// The work that runs on a group is work that fewer threads can do as well,
// only slower: a thread that the system will not start is one thread less,
// never a failure. Work that cannot go on without a thread of its own (a
// pipeline's stages) starts its threads itself and turns the failure into
// a message.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { waitForAll(); }

  // Runs task on a new thread; false when the system will not start one
  // (the threads started before run on, and the group still joins them).
  template <typename Task>
  bool start(Task task) {
    try {
      threads_.emplace_back([this, task = std::move(task)]() mutable {
        try {
          task();
        } catch (...) {
          keep(std::current_exception());
        }
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Starts task on up to count new threads, stopping at the first that will
  // not start; how many did.
  template <typename Task>
  std::size_t startUpTo(std::size_t count, const Task& task) {
    std::size_t started = 0;
    while (started < count && start(task)) ++started;
    return started;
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

// Runs work on up to `threads` threads, this one among them, and waits for
// them all: work takes its share from what all of them share (a counter of
// the next item, say), so that fewer threads than asked for, when the
// system starts fewer, still do all of it. Gives how many threads ran it.
// Rethrows what work let out on any of them.
template <typename Work>
std::size_t shareOut(std::size_t threads, const Work& work) {
  ThreadGroup group;
  const std::size_t started = threads > 1 ? group.startUpTo(threads - 1, work) : 0;
  work();
  group.join();
  return started + 1;
}

}  // namespace geotally
