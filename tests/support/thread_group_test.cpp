/*
 * Checks that a task's exception reaches the thread that joins, and that threads are joined on
 * each way out of a scope.
 */
#include "support/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace geotally {
namespace {

TEST(ThreadGroup, JoinRethrowsWhatATaskLetOutOnceEveryThreadEnded) {
  std::atomic<int> finished = 0;
  ThreadGroup threads;
  threads.start([] { throw std::bad_alloc(); });
  for (int i = 0; i < 3; ++i) threads.start([&] { ++finished; });
  EXPECT_THROW(threads.join(), std::bad_alloc);
  EXPECT_EQ(finished, 3);
  EXPECT_NO_THROW(threads.join());  // told once
}

TEST(ThreadGroup, DestructorJoinsWhenJoinIsNeverReached) {
  std::atomic<int> finished = 0;
  try {
    ThreadGroup threads;
    threads.start([&] { ++finished; });
    threads.start([] { throw std::bad_alloc(); });
    throw std::runtime_error("leaving early");
  } catch (const std::runtime_error&) {
  }
  // Unwinding has destroyed the group by now, so the first task has ended. The second task's
  // bad_alloc must not leave the destructor, which would end the program.
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace geotally
