#include "support/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace geotally {
namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::optional<std::int64_t> readNumber(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Quota and period in whole CPUs, rounded up; nullopt for no quota.
std::optional<std::size_t> quotaCpus(std::optional<std::int64_t> quota,
                                     std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return std::max<std::size_t>(1, static_cast<std::size_t>((*quota + *period - 1) / *period));
}

// Version 2: cpu.max holds "QUOTA PERIOD", QUOTA being "max" when there is none.
std::optional<std::size_t> cgroup2Limit(const std::string& directory) {
  const std::optional<std::string> text = readFile(directory + "/cpu.max");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string quota;
  std::string period;
  in >> quota >> period;
  if (quota == "max") return std::nullopt;
  return quotaCpus(readNumber(quota), readNumber(period));
}

// Version 1: the quota is -1 when there is none.
std::optional<std::size_t> cgroup1Limit(const std::string& directory) {
  const std::optional<std::string> quota = readFile(directory + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = readFile(directory + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return quotaCpus(readNumber(*quota), readNumber(*period));
}

struct Hierarchy {
  bool version2 = false;
  std::string mountRoot;   // the cgroup that the mount shows at its top
  std::string mountPoint;  // where it is mounted
  std::string cgroup;      // the process's cgroup within the hierarchy
};

bool hasItem(const std::string& list, const std::string& item) {
  const std::vector<std::string> items = split(list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The mounts of the version-2 hierarchy and of the version-1 hierarchy with
// the cpu controller.
std::vector<Hierarchy> cpuHierarchies(const std::string& mountinfo) {
  std::vector<Hierarchy> found;
  for (const std::string& line : split(mountinfo, '\n')) {
    // ID PARENT DEVICE ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
    const std::vector<std::string> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (type == "cgroup2" || (type == "cgroup" && hasItem(dash[3], "cpu"))) {
      found.push_back({type == "cgroup2", fields[3], fields[4], ""});
    }
  }
  return found;
}

// The process's cgroup in each hierarchy, from lines "ID:CONTROLLERS:PATH";
// version 2 has ID 0 and no controllers.
void findCgroups(const std::string& cgroupFile, std::vector<Hierarchy>& hierarchies) {
  for (const std::string& line : split(cgroupFile, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool version2 = line.substr(0, first) == "0" && controllers.empty();
    for (Hierarchy& hierarchy : hierarchies) {
      if (hierarchy.version2 == version2 && (version2 || hasItem(controllers, "cpu"))) {
        hierarchy.cgroup = line.substr(second + 1);
      }
    }
  }
}

// The tightest quota from the process's cgroup up to the top of the mount.
std::optional<std::size_t> hierarchyLimit(const std::string& root, const Hierarchy& hierarchy) {
  // The cgroup's path under the top of the mount; a cgroup outside what the
  // mount shows leaves only the top to look at.
  std::string below = hierarchy.cgroup;
  const std::string& top = hierarchy.mountRoot;
  if (top != "/") {
    const bool inside =
        below.starts_with(top) && (below.size() == top.size() || below[top.size()] == '/');
    below = inside ? below.substr(top.size()) : "";
  }
  if (below == "/") below.clear();
  std::optional<std::size_t> limit;
  while (true) {
    const std::string directory = root + hierarchy.mountPoint + below;
    const std::optional<std::size_t> here =
        hierarchy.version2 ? cgroup2Limit(directory) : cgroup1Limit(directory);
    if (here && (!limit || *here < *limit)) limit = here;
    const std::size_t slash = below.rfind('/');
    if (slash == std::string::npos) break;
    below.resize(slash);
  }
  return limit;
}

std::size_t affinityCpus() {
  // The mask may need more room than cpu_set_t has on machines with many CPUs.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int got = sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return static_cast<std::size_t>(count);
    if (errno != EINVAL) break;
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<std::size_t> cgroupCpuLimit(const std::string& root) {
  const std::optional<std::string> mountinfo = readFile(root + "/proc/self/mountinfo");
  const std::optional<std::string> cgroupFile = readFile(root + "/proc/self/cgroup");
  if (!mountinfo || !cgroupFile) return std::nullopt;
  std::vector<Hierarchy> hierarchies = cpuHierarchies(*mountinfo);
  findCgroups(*cgroupFile, hierarchies);
  std::optional<std::size_t> limit;
  for (const Hierarchy& hierarchy : hierarchies) {
    const std::optional<std::size_t> here = hierarchyLimit(root, hierarchy);
    if (here && (!limit || *here < *limit)) limit = here;
  }
  return limit;
}

std::size_t usableCpus() {
  std::size_t cpus = std::max<std::size_t>(affinityCpus(), 1);
  if (const std::optional<std::size_t> limit = cgroupCpuLimit("")) cpus = std::min(cpus, *limit);
  return cpus;
}

}  // namespace geotally
