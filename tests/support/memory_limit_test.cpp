#include "support/memory_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// A /sys/fs/cgroup of files, and the /proc/self/cgroup that places the
// process in it.
TEST(CgroupMemoryLimit, ReadsTheLowestLimitOnTheWayUp) {
  struct Case {
    std::string name;
    std::string selfCgroup;
    std::vector<std::pair<std::string, std::string>> files;  // under the root
    std::optional<std::uint64_t> limit;
  };
  const std::vector<Case> cases = {
      {"v2, the group's own",
       "0::/system.slice/report.service\n",
       {{"system.slice/report.service/memory.max", "536870912\n"}},
       512 * MiB},
      {"v2, a parent's is lower",
       "0::/system.slice/report.service\n",
       {{"system.slice/report.service/memory.max", "max\n"},
        {"system.slice/memory.max", "268435456\n"}},
       256 * MiB},
      {"v2, a container's own root", "0::/\n", {{"memory.max", "1073741824\n"}}, 1024 * MiB},
      {"v2, none set", "0::/user.slice\n", {{"user.slice/memory.max", "max\n"}}, std::nullopt},
      {"v1, among other controllers",
       "12:pids:/docker/abc\n4:memory:/docker/abc\n1:name=systemd:/docker/abc\n",
       {{"memory/docker/abc/memory.limit_in_bytes", "134217728\n"},
        {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       128 * MiB},
      {"v1, joined controllers",
       "3:cpu,memory:/job\n",
       {{"memory/job/memory.limit_in_bytes", "100663296\n"}},
       96 * MiB},
      {"v1, unlimited",
       "4:memory:/\n",
       {{"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       std::nullopt},
      {"hybrid: v1 memory and v2 without it",
       "4:memory:/a\n0::/a\n",
       {{"memory/a/memory.limit_in_bytes", "67108864\n"}},
       64 * MiB},
      {"nothing to read", "0::/gone\n", {}, std::nullopt},
      {"a value that is no number", "0::/odd\n", {{"odd/memory.max", "lots\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir directory;
    const std::string self = directory.write("self-cgroup", c.selfCgroup);
    const std::string root = directory.path("cgroup");
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
      directory.write("cgroup/" + path, text);
    }
    EXPECT_EQ(cgroupMemoryLimit(root, self), c.limit);
  }
}

TEST(FitsUnderLimit, KeepsRoomForTheRestOfTheRun) {
  // A limit of 256 MiB keeps 32 + 32 MiB free.
  const std::uint64_t limit = 256 * MiB;
  EXPECT_TRUE(fitsUnderLimit(limit, 100 * MiB, 92 * MiB));
  EXPECT_FALSE(fitsUnderLimit(limit, 100 * MiB, 92 * MiB + 1));
  EXPECT_FALSE(fitsUnderLimit(limit, 0, limit));
  EXPECT_FALSE(fitsUnderLimit(limit, limit + 1, 0));
  EXPECT_FALSE(fitsUnderLimit(limit, 10 * MiB, ~std::uint64_t{0}));
  EXPECT_FALSE(fitsUnderLimit(16 * MiB, 0, 0));
}

}  // namespace
}  // namespace geotally
