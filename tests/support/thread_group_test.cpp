#include "support/thread_group.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(ShareOut, EveryThreadAskedForTakesAShare) {
  std::atomic<int> ran = 0;
  std::atomic<int> next = 0;
  std::atomic<int> done = 0;
  EXPECT_EQ(shareOut(4,
                     [&] {
                       ++ran;
                       while (next.fetch_add(1) < 1000) ++done;
                     }),
            4u);
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(done, 1000);
  EXPECT_EQ(shareOut(0, [&] { ++ran; }), 1u);  // this thread, whatever is asked
}

// In a child that may start no thread at all (unprivileged, with a process
// limit of 0), a start gives false and the work is all this thread's.
TEST(ShareOut, ThreadsThatWillNotStartLeaveTheWorkToThisOne) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit none = {0, 0};
    if ((geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) ||
        setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(3);
    }
    ThreadGroup group;
    if (group.start([] {}) || group.startUpTo(3, [] {}) != 0) _exit(4);
    std::atomic<int> next = 0;
    int done = 0;
    const std::size_t threads = shareOut(8, [&] {
      while (next.fetch_add(1) < 1000) ++done;
    });
    _exit(threads == 1 && done == 1000 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot limit the child's threads";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace geotally
