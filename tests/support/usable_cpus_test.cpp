/*
 * Checks how many CPUs the process may use. The cgroup limit is read from small trees of made-up
 * files, each standing in for the system's root directory, so the results do not depend on the
 * machine. The count for the real machine can only be checked for its range.
 */
#include "support/usable_cpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "testing/temp_dir.h"

namespace geotally {
namespace {

// A made-up root with the files that the limit is read from.
std::string makeRoot(const testing::TempDir& directory,
                     const std::map<std::string, std::string>& files) {
  const std::string root = directory.path("root");
  for (const auto& [name, content] : files) {
    // Joined as strings because the names begin with a slash: the path operator / would drop the
    // root before an absolute name.
    const std::filesystem::path path = root + name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
  }
  return root;
}

// The fields that matter are the mount point, /sys/fs/cgroup, and the file system type after the
// dash.
const std::string kV2Mount = "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
// A version-1 cpu hierarchy next to others, with optional fields before "-".
const std::string kV1Mounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "33 31 0:30 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";

TEST(CgroupCpuLimit, ReadsTheTightestQuotaOfEitherVersion) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<std::size_t> cpus;
  };
  // The limit is quota divided by period, rounded up: 150000 / 100000 gives 2, and 20000 / 100000
  // gives 1 rather than 0. A quota of "max" in version 2, or -1 in version 1, means no limit.
  const Case cases[] = {
      {"v2, one and a half CPUs round up",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       2},
      {"v2, no quota",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2, a parent's quota is tighter",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/a/b\n"},
        {"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "20000 100000\n"}},
       1},
      {"v2 in a container, the cgroup at the top of the mount",
       {{"/proc/self/mountinfo", kV2Mount},
        {"/proc/self/cgroup", "0::/\n"},
        {"/sys/fs/cgroup/cpu.max", "300000 100000\n"}},
       3},
      {"v1",
       {{"/proc/self/mountinfo", kV1Mounts},
        {"/proc/self/cgroup", "5:cpuset:/\n4:cpu,cpuacct:/job\n0::/\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1, no quota",
       {{"/proc/self/mountinfo", kV1Mounts},
        {"/proc/self/cgroup", "4:cpu,cpuacct:/\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no cgroup files", {{"/proc/self/mountinfo", kV2Mount}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that no quota file left by one case is found by the next.
    const testing::TempDir directory;
    EXPECT_EQ(cgroupCpuLimit(makeRoot(directory, c.files)), c.cpus);
  }
}

TEST(UsableCpus, AtLeastOneAndNoMoreThanTheMachineHas) {
  const std::size_t cpus = usableCpus();
  EXPECT_GE(cpus, 1u);
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
  EXPECT_LE(cpus, std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace geotally
