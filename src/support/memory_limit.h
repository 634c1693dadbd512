#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace geotally {

// The memory limit of the control group that the process belongs to, as
// /proc/self/cgroup names it: cgroup v2's memory.max or v1's
// memory.limit_in_bytes, the lowest of the group and the groups above it
// (a container's or a systemd unit's MemoryMax=). None when no group sets
// one or nothing can be read. The paths are parameters for tests.
std::optional<std::uint64_t> cgroupMemoryLimit(const std::string& cgroupRoot = "/sys/fs/cgroup",
                                               const std::string& selfCgroup = "/proc/self/cgroup");

// Whether a process with `resident` bytes in memory may take `more` under
// `limit` and keep room for the rest of the run: its last steps (sorting
// the table, the lookups, the report) and what the kernel charges besides.
// The room is 32 MiB and an eighth of the limit.
bool fitsUnderLimit(std::uint64_t limit, std::uint64_t resident, std::uint64_t more);

// fitsUnderLimit for this process: the cgroup's limit, read once, and the
// memory the process has now. Always true without a limit. Over the limit
// the kernel kills the process with no word; a table that is refused its
// growth here ends the run with "cannot allocate memory" instead, as under
// ulimit -v.
bool memoryLimitAllows(std::uint64_t more);

}  // namespace geotally
