#include "multireader/fault_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "support/unique_fd.h"
#include "testing/temp_dir.h"

namespace geotally {
namespace {

using testing::TempDir;

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// A file of four pages of 'x', mapped as the reader maps its windows.
struct MappedPages {
  explicit MappedPages(const TempDir& dir)
      : path(dir.write("pages.log", std::string(4 * kPage, 'x'))),
        fd(open(path.c_str(), O_RDWR | O_CLOEXEC)),
        bytes(static_cast<char*>(
            mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.get(), 0))) {}
  ~MappedPages() { munmap(bytes, 4 * kPage); }
  // Reads every byte, as a parser would, and counts the ones that are not 'x'.
  std::size_t notX() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < 4 * kPage; ++i)
      count += static_cast<const volatile char*>(bytes)[i] != 'x';
    return count;
  }

  std::string path;
  UniqueFd fd;
  char* bytes;
};

TEST(FaultGuard, FileCutUnderAGuardedMappingReadsAsZerosAndSetsTheFlag) {
  TempDir dir;
  MappedPages pages(dir);
  ASSERT_NE(pages.bytes, MAP_FAILED);
  std::atomic<bool> cut = false;
  std::optional<FaultGuard> guard = FaultGuard::guard(pages.bytes, 4 * kPage, cut);
  ASSERT_TRUE(guard);
  EXPECT_EQ(pages.notX(), 0u);
  EXPECT_FALSE(cut);

  // Half way into the second page: the rest of that page reads as zeros by
  // the system's own rule, the two pages after it fault.
  ASSERT_EQ(ftruncate(pages.fd.get(), static_cast<off_t>(kPage + kPage / 2)), 0);

  EXPECT_EQ(pages.notX(), 2 * kPage + kPage / 2);
  EXPECT_EQ(pages.bytes[kPage + kPage / 2], '\0');
  EXPECT_EQ(pages.bytes[3 * kPage], '\0');
  EXPECT_TRUE(cut);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own handlers report the fault and exit instead.
bool endedByBusError(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }
#else
bool endedByBusError(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS; }
#endif

// With the handler installed for a guarded mapping, a fault in a mapping
// that is not guarded, and a SIGBUS sent, each end the process (a child
// of the test's own) as they would without the handler.
TEST(FaultGuardDeathTest, AnyOtherBusErrorStillEndsTheProcess) {
  TempDir dir;
  MappedPages guarded(dir);
  std::atomic<bool> cut = false;
  std::optional<FaultGuard> guard = FaultGuard::guard(guarded.bytes, 4 * kPage, cut);
  ASSERT_TRUE(guard);
  const std::string other = dir.write("other.log", std::string(2 * kPage, 'y'));
  UniqueFd fd(open(other.c_str(), O_RDWR | O_CLOEXEC));
  auto* unguarded =
      static_cast<volatile char*>(mmap(nullptr, 2 * kPage, PROT_READ, MAP_PRIVATE, fd.get(), 0));
  ASSERT_NE(unguarded, MAP_FAILED);
  ASSERT_EQ(ftruncate(fd.get(), 0), 0);

  EXPECT_EXIT((void)unguarded[kPage], endedByBusError, "");
  EXPECT_EXIT(raise(SIGBUS), endedByBusError, "");
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace geotally
