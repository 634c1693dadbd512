#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace geotally {

// How many CPUs this process can keep busy: the CPUs of its affinity mask
// (taskset, cpusets), or fewer when its cgroup's CPU quota grants less time
// than that, as in a container limited to one CPU. Always at least 1.
std::size_t usableCpus();

// The tightest CPU quota on the process's cgroup and the cgroups above it, in
// whole CPUs rounded up (at least 1); nullopt when there is none. Both
// cgroup versions count. The files are read under root (empty for the running
// system, a directory standing in for "/" in tests): proc/self/mountinfo says where the hierarchies
// are mounted, proc/self/cgroup where the process sits in them.
std::optional<std::size_t> cgroupCpuLimit(const std::string& root);

}  // namespace geotally
